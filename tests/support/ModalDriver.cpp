#include "ModalDriver.h"

ModalDriver::ModalDriver(std::function<bool()> poll) : m_poll(std::move(poll))
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (m_poll())
            m_timer.stop();
    });
    // A zero interval fires on each pass of any running event loop, so it also fires inside a
    // modal dialog's loop.
    m_timer.start(0);
}
