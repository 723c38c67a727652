#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmInfo;
}

class DataSource;

// The detail window: the current row of the result, field by field.
class TfrmInfo final : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmInfo(DataSource *source, QWidget *parent = nullptr);
    ~TfrmInfo() override;

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::TfrmInfo> ui;
    bool m_placed = false;
    // Put aside while a modal window is up, to come back when it closes.
    bool m_setAside = false;
};
