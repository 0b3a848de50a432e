/*
 * Turns mouse events into signals carrying the x position inside the widget; press and release
 * need the left button, while moves are passed on without a button check.
 */
#include "seek_bar.h"

#include <QMouseEvent>

TSeekBar::TSeekBar(QWidget *parent) : QProgressBar(parent) { setTextVisible(false); }

void TSeekBar::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        emit pressed(e->position().toPoint().x());
}

void TSeekBar::mouseMoveEvent(QMouseEvent *e) { emit moved(e->position().toPoint().x()); }

void TSeekBar::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        emit released(e->position().toPoint().x());
}

void TSeekBar::leaveEvent(QEvent *) { emit left(); }
