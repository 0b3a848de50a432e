// TForm_clip, the clip dialog: start and end pickers and the CLIP button,
// which asks the main window to cut that range (message 6235).
#pragma once

#include <QTime>
#include <QWidget>

class QTimeEdit;

class TForm_clip : public QWidget {
    Q_OBJECT
public:
    explicit TForm_clip(QWidget *parent = nullptr);

    // Puts the two marks ("HH:mm:ss") into the pickers and shows the dialog.
    void open_with(const QString &start_mark, const QString &end_mark);
    QTime start_time() const;
    QTime end_time() const;

signals:
    // CLIP: seconds of the day of both pickers.
    void clipRequested(int start_seconds, int end_seconds);
    // "Export evidence…": the same range as an evidence package.
    void exportRequested(int start_seconds, int end_seconds);

private slots:
    void CLIP_clicked();

private:
    QTimeEdit *start_ = nullptr, *end_ = nullptr;
};
