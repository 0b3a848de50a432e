// The posted event that carries one datagram from the receiver thread to the
// window thread. The event owns its copy of the bytes.
#ifndef GEOVIEW_DATAGRAM_EVENT_H
#define GEOVIEW_DATAGRAM_EVENT_H

#include <QEvent>

#include <string>

namespace geoview {

inline constexpr QEvent::Type kDatagramEventType = static_cast<QEvent::Type>(3023);

class TDatagram_event : public QEvent {
public:
    explicit TDatagram_event(std::string text) : QEvent(kDatagramEventType), text_(std::move(text)) {}
    const std::string &text() const { return text_; }

private:
    std::string text_;
};

} // namespace geoview

#endif
