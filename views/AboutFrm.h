#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmAbout;
}

// The About window: the maker's name, numbers, addresses and logo, shown
// modally over the main window. It has no caption buttons; Escape, Enter and
// its "确定" button close it.
class TfrmAbout final : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget *mainWindow);
    ~TfrmAbout() override;

Q_SIGNALS:
    // The website label was clicked: the main window opens the site, as its
    // own menu entry and status bar do.
    void websiteRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Label7Click();

    std::unique_ptr<Ui::TfrmAbout> ui;
};
