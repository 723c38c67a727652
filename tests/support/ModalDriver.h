#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

// Drives a modal dialog from the test: poll runs whenever the event loop does
// (the dialog's own loop included) and returns true once it has done its part.
class ModalDriver final
{
public:
    explicit ModalDriver(std::function<bool()> poll);

private:
    std::function<bool()> m_poll;
    QTimer m_timer;
};

template<class Dialog> Dialog *activeModal()
{
    return qobject_cast<Dialog *>(QApplication::activeModalWidget());
}
