// Small widgets drawn over live pictures (a cell's title, its close button):
// every new picture repaints them, so each keeps what it costs to draw (a
// text's layout, a button's look as a pixmap) until its text, size or state
// changes.
#pragma once

#include <QEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QStaticText>
#include <QToolButton>

#include <utility>

// `Base` painted once into a pixmap per look; `look()` names what the look
// depends on beyond the size, the style and the palette (which clear it).
template <class Base>
class TCachedPaint : public Base {
public:
    using Base::Base;

protected:
    virtual QString look() const = 0;

    // The first painting of a look is the base's own; the pixmap is made
    // after it, outside the paint event (a widget cannot render itself
    // while it paints).
    void paintEvent(QPaintEvent *e) override
    {
        if (rendering_ || !cached()) {
            Base::paintEvent(e);
            if (!rendering_ && !queued_) {
                queued_ = true;
                QMetaObject::invokeMethod(this, [this] { make_cache(); }, Qt::QueuedConnection);
            }
            return;
        }
        QPainter(this).drawPixmap(0, 0, cache_);
    }

    void changeEvent(QEvent *e) override
    {
        cache_ = QPixmap();
        Base::changeEvent(e);
    }

private:
    bool cached() const
    {
        return !cache_.isNull() && cache_.deviceIndependentSize().toSize() == this->size() && key_ == look() &&
               cache_.devicePixelRatio() == this->devicePixelRatioF();
    }

    void make_cache()
    {
        queued_ = false;
        if (cached() || this->size().isEmpty())
            return;
        const qreal dpr = this->devicePixelRatioF();
        QPixmap pm(this->size() * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        rendering_ = true;
        this->render(&pm, QPoint(), QRegion(), QWidget::RenderFlags());
        rendering_ = false;
        cache_ = pm;
        key_ = look();
    }

private:
    QPixmap cache_;
    QString key_;
    bool rendering_ = false;
    bool queued_ = false;
};

// A one-line label over the picture: its text is laid out once per change
// (a style sheet's background is the widget's own, painted beneath it).
class TOverlayLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        if (text().contains(QLatin1Char('\n')) || textFormat() == Qt::RichText) {
            QLabel::paintEvent(e);
            return;
        }
        if (laid_out_.text() != text() || laid_font_ != font()) {
            laid_out_ = QStaticText(text());
            laid_out_.setTextFormat(Qt::PlainText);
            laid_font_ = font();
            laid_out_.prepare(QTransform(), font());
        }
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        const QRect cr = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        const QSizeF size = laid_out_.size();
        qreal x = cr.left();
        if (alignment() & Qt::AlignHCenter)
            x = cr.left() + (cr.width() - size.width()) / 2;
        else if (alignment() & Qt::AlignRight)
            x = cr.right() + 1 - size.width();
        qreal y = cr.top() + (cr.height() - size.height()) / 2;
        if (alignment() & Qt::AlignTop)
            y = cr.top();
        else if (alignment() & Qt::AlignBottom)
            y = cr.bottom() + 1 - size.height();
        p.drawStaticText(QPointF(x, y), laid_out_);
    }

private:
    QStaticText laid_out_;
    QFont laid_font_;
};

// A tool button over the picture: its look follows the mouse and the press.
class TOverlayButton : public TCachedPaint<QToolButton> {
public:
    using TCachedPaint<QToolButton>::TCachedPaint;

protected:
    QString look() const override
    {
        return text() + QChar(isDown() ? 'd' : '-') + QChar(underMouse() ? 'm' : '-') +
               QChar(hasFocus() ? 'f' : '-') + QChar(isEnabled() ? 'e' : '-');
    }
};
