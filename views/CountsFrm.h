#pragma once

#include "data/search/ResultCounts.h"

#include <QDockWidget>
#include <QImage>

#include <memory>
#include <vector>

namespace Ui {
class TfrmCounts;
}

class QChartView;
class QLabel;

// The result at a glance: how many companies of it each province and each
// industry has, as bar charts, beside the grid. A click on a bar asks for
// the search narrowed to that value.
class TfrmCounts final : public QDockWidget
{
    Q_OBJECT

public:
    explicit TfrmCounts(QWidget *parent = nullptr);
    ~TfrmCounts() override;

    // One chart per column counted (省份, 行业); nothing clears them.
    void showCounts(std::vector<ResultCounts> counts);
    const std::vector<ResultCounts> &counts() const { return m_counts; }

    // The chart of a column, none when it is not counted.
    QChartView *chartView(const QString &column) const;
    // What 复制 puts on the clipboard: each column's counts as a table.
    QString countsText() const;
    // What 保存图片… writes: the charts as they are shown.
    QImage picture() const;

Q_SIGNALS:
    void valueClicked(const QString &column, const QString &value);
    // The user closed the panel with its own button.
    void closedByUser();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void btnCopyClick();
    void btnSavePictureClick();
    void fill(QChartView *view, QLabel *othersLine, const ResultCounts &counts);

    std::unique_ptr<Ui::TfrmCounts> ui;
    std::vector<ResultCounts> m_counts;
};
