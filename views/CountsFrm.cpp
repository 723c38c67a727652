#include "views/CountsFrm.h"

#include "ui_CountsFrm.h"

#include "data/store/QuorvaneError.h"
#include "views/DbGrid.h"
#include "views/ErrorHandler.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLocale>
#include <QStandardPaths>
#include <QValueAxis>

#include <algorithm>
#include <iterator>
#include <utility>

using ErrorHandler::handler;

namespace {

// Room right of the longest bar for its number.
constexpr qreal labelRoom = 1.25;
// The widest a name is shown, in Chinese characters; longer ones are cut in
// their middle.
constexpr int longestLabel = 8;
// Tall enough for sixteen named bars.
constexpr int chartHeight = 380;

// 其他 gathers everything past the named values: often most of the result,
// it would shrink their bars to slivers, so it is told in a line of its own.
bool isOthers(const ResultCounts::Entry &entry)
{
    return !entry.isValue && entry.label == ResultCounts::othersLabel;
}

} // namespace

TfrmCounts::TfrmCounts(QWidget *parent)
    : QDockWidget(parent), ui(std::make_unique<Ui::TfrmCounts>())
{
    ui->setupUi(this);
    for (QChartView *view : {ui->chartProvince, ui->chartTrade}) {
        view->setRenderHint(QPainter::Antialiasing);
        // Sixteen bars with their names whole, in a short window scrolled.
        view->setMinimumHeight(chartHeight);
    }
    connect(ui->btnCopy, &QPushButton::clicked, this, handler(this, &TfrmCounts::btnCopyClick));
    connect(ui->btnSavePicture, &QPushButton::clicked, this,
            handler(this, &TfrmCounts::btnSavePictureClick));
    showCounts({});
}

TfrmCounts::~TfrmCounts() = default;

QChartView *TfrmCounts::chartView(const QString &column) const
{
    for (QChartView *view : {ui->chartProvince, ui->chartTrade}) {
        if (view->property("dataField").toString() == column)
            return view;
    }
    return nullptr;
}

void TfrmCounts::showCounts(std::vector<ResultCounts> counts)
{
    m_counts = std::move(counts);
    const std::pair<QChartView *, QLabel *> charts[] = {{ui->chartProvince, ui->lblOthersProvince},
                                                        {ui->chartTrade, ui->lblOthersTrade}};
    for (const auto &[view, othersLine] : charts) {
        const QString column = view->property("dataField").toString();
        const auto found = std::find_if(m_counts.begin(), m_counts.end(),
                                        [&](const ResultCounts &c) { return c.column == column; });
        ResultCounts empty;
        empty.column = column;
        fill(view, othersLine, found != m_counts.end() ? *found : empty);
    }
    ui->btnCopy->setEnabled(!m_counts.empty());
    ui->btnSavePicture->setEnabled(!m_counts.empty());
}

// Horizontal bars, the most frequent on top, each with its number; the
// names stay readable however long they are. 其他 is not a bar: its count
// is the line under the chart, and the bars' scale is the named values'.
void TfrmCounts::fill(QChartView *view, QLabel *othersLine, const ResultCounts &counts)
{
    auto *chart = new QChart;
    chart->setTitle(QStringLiteral("按%1").arg(counts.column));
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setMargins(QMargins(2, 2, 8, 2));
    chart->setBackgroundRoundness(0);

    auto *set = new QBarSet(counts.column);
    set->setColor(QColor(70, 130, 180));
    QStringList categories;
    qint64 most = 0;
    const std::vector<ResultCounts::Entry> &entries = counts.entries;
    const bool withOthers = !entries.empty() && isOthers(entries.back());
    const auto named = withOthers ? std::prev(entries.end()) : entries.end();
    // Industry names run to a dozen characters and more: a smaller face,
    // and a long one cut in its middle, where names differ least (机械设备
    // …制造业), keep the bars their room. The whole name is the bar's tip.
    QFont small = QBarCategoryAxis().labelsFont();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QFontMetrics metrics(small);
    const int widest = metrics.horizontalAdvance(QString(longestLabel, QChar(0x4E2D)));
    // Categories run from the bottom up.
    for (auto entry = std::make_reverse_iterator(named); entry != entries.rend(); ++entry) {
        *set << qreal(entry->count);
        const QString cut = metrics.elidedText(entry->label, Qt::ElideMiddle, widest);
        // Two names cut alike would be one category: the second stays whole.
        categories << (categories.contains(cut) ? entry->label : cut);
        most = std::max(most, entry->count);
    }
    auto *series = new QHorizontalBarSeries;
    series->append(set);
    series->setBarWidth(0.7);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    series->setLabelsFormat(QStringLiteral("@value"));
    set->setLabelColor(Qt::black);
    chart->addSeries(series);
    auto *names = new QBarCategoryAxis;
    names->append(categories);
    names->setLabelsFont(small);
    // Charts cut long labels down to a dot or two; names are what the
    // chart is read by.
    names->setTruncateLabels(false);
    chart->addAxis(names, Qt::AlignLeft);
    series->attachAxis(names);
    auto *numbers = new QValueAxis;
    numbers->setRange(0, std::max<qreal>(1, qreal(most) * labelRoom));
    numbers->setLabelFormat(QStringLiteral("%d"));
    numbers->setTickCount(3);
    numbers->applyNiceNumbers();
    chart->addAxis(numbers, Qt::AlignBottom);
    series->attachAxis(numbers);

    const QString column = counts.column;
    const qsizetype last = qsizetype(named - entries.begin()) - 1;
    // Only a value narrows the search: not the blanks, not the others.
    std::vector<bool> values;
    std::vector<QString> labels;
    for (const ResultCounts::Entry &entry : entries) {
        values.push_back(entry.isValue);
        labels.push_back(entry.label);
    }
    // Told once the click is over: the search it starts draws new charts,
    // and the bar that was clicked must not go while it handles the click.
    connect(
        set, &QBarSet::clicked, this,
        [this, column, last, values, labels](int index) {
            const size_t entry = size_t(last - index);
            if (index >= 0 && entry < values.size() && values[entry])
                Q_EMIT valueClicked(column, labels[entry]);
        },
        Qt::QueuedConnection);
    connect(set, &QBarSet::hovered, view, [view, last, values, labels](bool over, int index) {
        const size_t entry = size_t(last - index);
        const bool value = over && index >= 0 && entry < values.size() && values[entry];
        view->setCursor(value ? Qt::PointingHandCursor : Qt::ArrowCursor);
        view->setToolTip(over && index >= 0 && entry < labels.size() ? labels[entry] : QString());
    });

    // Grouped as the bars' numbers are not, for a count that runs to
    // hundreds of thousands.
    othersLine->setText(
        withOthers ? QStringLiteral("%1：%2").arg(
                         ResultCounts::othersLabel,
                         QLocale(QLocale::Chinese, QLocale::China).toString(entries.back().count))
                   : QString());
    othersLine->setVisible(withOthers);

    QChart *previous = view->chart();
    view->setChart(chart);
    // The view gives the previous chart back rather than deleting it.
    if (previous)
        previous->deleteLater();
}

void TfrmCounts::closeEvent(QCloseEvent *event)
{
    QDockWidget::closeEvent(event);
    Q_EMIT closedByUser();
}

QString TfrmCounts::countsText() const
{
    QStringList tables;
    for (const ResultCounts &counts : m_counts)
        tables << counts.table(u'\t', &DbGrid::clipboardField);
    return tables.join(u'\n');
}

QImage TfrmCounts::picture() const
{
    return ui->charts->grab().toImage();
}

void TfrmCounts::btnCopyClick()
{
    QApplication::clipboard()->setText(countsText());
}

void TfrmCounts::btnSavePictureClick()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString proposed = QDir(QFileInfo(documents).isDir() ? documents : QDir::homePath())
                                 .filePath(QStringLiteral("统计图表.png"));
    QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"), proposed,
                                                    QStringLiteral("PNG 图片 (*.png)"));
    if (fileName.isEmpty())
        return;
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".png");
    if (!picture().save(fileName, "PNG"))
        throw QuorvaneError(
            QStringLiteral("不能保存图片“%1”").arg(QDir::toNativeSeparators(fileName)));
}
