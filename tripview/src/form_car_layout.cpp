// The main window's rows and columns (splitters, the timeline slot), full
// screen, and the text of its place and splitters that the settings keep.
#include "_form_car.h"

#include "seek_bar.h"
#include "sightbox_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QSplitter *splitter(Qt::Orientation orientation, const char *name)
{
    auto *s = new QSplitter(orientation);
    s->setObjectName(QString::fromLatin1(name));
    s->setChildrenCollapsible(false);
    // No visible seam: the start looks as the fixed window did; the grab
    // area still overlaps the neighbours by a few pixels.
    s->setHandleWidth(0);
    return s;
}
} // namespace

// The window's rows: the pictures between the tree column and the side
// column (splitters), then the transport bar: the seek row, the timeline
// slot, the clock, the buttons.
void TForm_car::build_layout()
{
    splitter_left_ = splitter(Qt::Vertical, "splitter_left");
    splitter_left_->addWidget(tree_);
    splitter_left_->addWidget(panel1_);
    splitter_left_->setStretchFactor(0, 1);
    splitter_left_->setStretchFactor(1, 0);
    splitter_left_->setSizes({kTreeHeight, kPanelHeight});

    splitter_main_ = splitter(Qt::Horizontal, "splitter_main");
    splitter_main_->addWidget(splitter_left_);
    splitter_main_->addWidget(control_);
    splitter_main_->addWidget(panel3_);
    splitter_main_->setStretchFactor(0, 0);
    splitter_main_->setStretchFactor(1, 1);
    splitter_main_->setStretchFactor(2, 0);
    splitter_main_->setSizes({kTreeWidth, kControlWidth, kSideWidth});

    auto *seek_row = new QHBoxLayout;
    seek_row->setContentsMargins(2, 0, 2, 0);
    seek_row->setSpacing(2);
    seek_row->addWidget(label2_);
    seek_row->addWidget(seek_bar_, 1);
    seek_row->addWidget(label3_);

    // Empty until a widget is put there (set_timeline_widget).
    timeline_slot_ = new QVBoxLayout;
    timeline_slot_->setObjectName(QStringLiteral("timeline_slot"));
    timeline_slot_->setContentsMargins(0, 0, 0, 0);
    timeline_slot_->setSpacing(0);

    auto *bar = new QVBoxLayout(panel2_);
    bar->setContentsMargins(0, 4, 0, 1);
    bar->setSpacing(0);
    bar->addLayout(seek_row);
    bar->addLayout(timeline_slot_);
    bar->addWidget(label1_, 0, Qt::AlignHCenter);
    bar->addSpacing(4);
    bar->addWidget(panel4_);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(splitter_main_, 1);
    root->addWidget(panel2_, 0);
}

void TForm_car::set_timeline_widget(QWidget *widget)
{
    while (QLayoutItem *old = timeline_slot_->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    if (widget)
        timeline_slot_->addWidget(widget);
}

void TForm_car::toggle_full_screen()
{
    full_screen_ = !full_screen_;
    if (full_screen_)
        normal_splitters_ = splitter_main_->saveState();
    for (QWidget *w : {static_cast<QWidget *>(splitter_left_), panel2_, panel3_})
        w->setVisible(!full_screen_);
    if (full_screen_) {
        normal_geometry_ = geometry();
        showFullScreen();
    } else {
        splitter_main_->restoreState(normal_splitters_);
        showNormal();
        if (normal_geometry_.isValid())
            setGeometry(normal_geometry_);
    }
    layout()->activate();
}

QByteArray TForm_car::splitter_state() const
{
    // The column sizes of the window as it is, not of full screen.
    if (full_screen_)
        return normal_splitters_.toBase64() + '|' + splitter_left_->saveState().toBase64();
    return splitter_main_->saveState().toBase64() + '|' + splitter_left_->saveState().toBase64();
}

QByteArray TForm_car::window_geometry() const { return saveGeometry().toBase64(); }

void TForm_car::restore_layout(const QByteArray &geometry, const QByteArray &splitters)
{
    if (!geometry.isEmpty())
        restoreGeometry(QByteArray::fromBase64(geometry));
    const QList<QByteArray> parts = splitters.split('|');
    if (parts.size() == 2) {
        splitter_main_->restoreState(QByteArray::fromBase64(parts[0]));
        splitter_left_->restoreState(QByteArray::fromBase64(parts[1]));
    }
}
