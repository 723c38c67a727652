#include "app/Mainfrm.h"

#include "ui_Mainfrm.h"

#include "data/search/ColumnRankCache.h"
#include "data/search/DataSource.h"
#include "data/search/MatchRanges.h"
#include "data/search/Query.h"
#include "data/search/ResultCounts.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SqliteSearch.h"
#include "data/store/DatabaseLocation.h"
#include "views/AboutFrm.h"
#include "views/CountsFrm.h"
#include "views/DbGrid.h"
#include "views/ErrorHandler.h"
#include "views/FilterRow.h"
#include "views/InfoFrm.h"
#include "views/Maker.h"
#include "views/QRepFrm.h"
#include "views/ResultExport.h"
#include "views/UrlOpener.h"
#include "views/WindowPlacement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QUrl>

#include <algorithm>

using ErrorHandler::handler;

namespace {

// Shows the wait cursor while a statement runs on the interface thread.
class WaitCursor final
{
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// While the main window waits for a search, the user's input reaches only
// the wait's dialog, as with a modal dialog, and a modal dialog opened
// meanwhile (an error box); but a window can still be closed, so that a
// search never keeps the program from quitting (Qt drops a close request to
// a window a modal dialog blocks).
class InputHeldBack final : public QObject
{
public:
    explicit InputHeldBack(const QWidget *dialog) : m_dialog(dialog)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
            // A window hands its input on to its widgets, where it is held.
            return !watched->isWindowType() && !insideDialog(watched);
        default:
            return false;
        }
    }

private:
    bool insideDialog(const QObject *object) const
    {
        for (; object; object = object->parent()) {
            const auto *widget = qobject_cast<const QWidget *>(object);
            if (object == m_dialog || (widget && widget->isWindow() && widget->isModal()))
                return true;
        }
        return false;
    }

    const QWidget *m_dialog;
};

// The counts panel's name among the remembered windows.
const QString countsPanelKey = QStringLiteral("counts");
const QString filterRowKey = QStringLiteral("filterRow");
const QString variantsKey = QStringLiteral("variants");

// The row set's statement until the first search replaces it; nothing opens it.
const QString designTimeStatement = QStringLiteral("select * from 外商");
// A load shorter than this shows no dialog at all, in milliseconds.
constexpr int loadProgressDelay = 500;
// The bar's resolution: rows are counted in millions, the bar in thousandths.
constexpr int loadProgressSteps = 1000;
// How often the window looks whether the index is ready, in milliseconds.
constexpr int rankPreparationPoll = 500;

} // namespace

TfrmMain::TfrmMain(const QString &databasePath, QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TfrmMain>()), m_session(ADOConnection1),
      AdoQuery(new Query(&ADOConnection1, this)), DataSource1(new DataSource(AdoQuery, this)),
      m_databasePath(databasePath), m_counts(new TfrmCounts(this))
{
    ui->setupUi(this);
    m_filterRow = new FilterRow(ui->DBGrid1);
    AdoQuery->setSql(designTimeStatement);

    ui->DBGrid1->setDataSource(DataSource1);
    // Enter in an edit never searches, and the button takes no focus: the
    // keyboard searches with F5 or Ctrl+Enter, from the edits and the grid alike.
    ui->actSearch->setShortcuts(ui->actSearch->shortcuts()
                                << QKeySequence(Qt::CTRL | Qt::Key_Return)
                                << QKeySequence(Qt::CTRL | Qt::Key_Enter));

    // Damage found after a result was shown (by the check of the store's
    // pages, or a row that could not be read): the result cannot be trusted
    // whole, so it goes, and the user hears of it once.
    connect(&ADOConnection1, &Connection::damaged, this, [this](const QString &message) {
        ErrorHandler::dispatch([this, message] {
            AdoQuery->close();
            ErrorHandler::show(message);
        });
    });
    connect(ui->btnSearch, &QPushButton::clicked, this, handler(this, &TfrmMain::btnSearchClick));
    connect(ui->actSearch, &QAction::triggered, this, handler(this, &TfrmMain::btnSearchClick));
    connect(AdoQuery, &Query::afterScroll, this, handler(this, &TfrmMain::AdoQueryAfterScroll));
    connect(ui->menuFile_Report, &QAction::triggered, this,
            handler(this, &TfrmMain::menuFile_ReportClick));
    connect(ui->menuFile_Export, &QAction::triggered, this,
            handler(this, &TfrmMain::menuFile_ExportClick));
    ui->DBGrid1->setExportAction(ui->menuFile_Export);
    connect(ui->lblExportFolder, &QLabel::linkActivated, this,
            handler(this, &TfrmMain::lblExportFolderLinkActivated));
    // An edit takes some of the menu's keys for itself (Ctrl+E moves to the
    // end of the line): the menu's come first wherever the cursor is.
    for (const SearchCriterion &criterion : searchCriteriaTable())
        criterionEdit(criterion)->installEventFilter(this);
    connect(ui->menuHelp_About, &QAction::triggered, this,
            handler(this, &TfrmMain::menuHelp_AboutClick));
    connect(ui->N5, &QAction::triggered, this, handler(this, &TfrmMain::N5Click));
    connect(ui->N6, &QAction::triggered, this, handler(this, &TfrmMain::N6Click));
    ui->DBGrid1->viewport()->installEventFilter(this);
    // The row indicator is part of the grid: a double-click there opens the
    // detail window too, on the row it points at.
    connect(ui->DBGrid1->verticalHeader(), &QHeaderView::sectionDoubleClicked, this,
            handler(this, &TfrmMain::DBGrid1DblClick));
    ui->lblWebsite->installEventFilter(this);
    ui->bsSkinPanel1->installEventFilter(this);

    connect(ui->DBGrid1, &DbGrid::sortRequested, this,
            [this](const QString &field, Qt::SortOrder order) {
                ErrorHandler::dispatch([=, this] { DBGrid1SortRequested(field, order); });
            });
    // The counts panel stands beside the grid, hidden unless the user left it shown.
    addDockWidget(Qt::RightDockWidgetArea, m_counts);
    m_counts->setVisible(rememberedVisible(countsPanelKey, false));
    QAction *showCounts = m_counts->toggleViewAction();
    showCounts->setObjectName(QStringLiteral("menuFile_Counts"));
    ui->menuFile->addAction(showCounts);
    connect(showCounts, &QAction::toggled, this,
            [](bool shown) { rememberVisible(countsPanelKey, shown); });
    connect(m_counts, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        ErrorHandler::dispatch([=, this] { CountsVisibilityChanged(visible); });
    });
    // A result that goes (a failed search, damage found) takes its counts along.
    connect(AdoQuery, &Query::stateChanged, this, [this] {
        if (!AdoQuery->isOpen() && !m_counts->counts().empty())
            m_counts->showCounts({});
    });
    connect(m_counts, &TfrmCounts::valueClicked, this,
            [this](const QString &column, const QString &value) {
                ErrorHandler::dispatch([=, this] { CountsValueClicked(column, value); });
            });

    // The filter row and the variant forms, each off unless the user left it on.
    ui->menuFile_FilterRow->setChecked(rememberedVisible(filterRowKey, false));
    m_filterRow->setVisible(ui->menuFile_FilterRow->isChecked());
    connect(ui->menuFile_FilterRow, &QAction::toggled, this, [this](bool shown) {
        rememberVisible(filterRowKey, shown);
        m_filterRow->setVisible(shown);
    });
    connect(m_filterRow, &FilterRow::filtersChanged, this,
            handler(this, &TfrmMain::FiltersChanged));
    ui->menuFile_Variants->setChecked(rememberedVisible(variantsKey, false));
    connect(ui->menuFile_Variants, &QAction::toggled, this, [this](bool on) {
        rememberVisible(variantsKey, on);
        ErrorHandler::dispatch([this] { FiltersChanged(); });
    });

    // Reading an original Jet file can take a while, at start-up or when a
    // search reconnects: the loader reports here.
    ADOConnection1.setLoadProgress(
        [this](qint64 done, qint64 total) { return showLoadProgress(done, total); });

    m_prepareRanks.setInterval(rankPreparationPoll);
    connect(&m_prepareRanks, &QTimer::timeout, this,
            handler(this, &TfrmMain::tmrPrepareRanksTimer));

    ErrorHandler::dispatch([this] { FormCreate(); });
    ui->DBGrid1->setFocus();
}

TfrmMain::~TfrmMain()
{
    // Taking the window down closes and hides the panel: nothing the user did.
    m_counts->disconnect(this);
    m_counts->toggleViewAction()->disconnect(this);
}

bool TfrmMain::isMenuShortcut(const QKeyEvent &key) const
{
    const QKeySequence pressed(key.keyCombination());
    const QList<QAction *> actions = findChildren<QAction *>();
    return std::any_of(actions.begin(), actions.end(), [&](const QAction *action) {
        return action->isEnabled() && action->shortcuts().contains(pressed);
    });
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QLineEdit *>(watched) &&
        isMenuShortcut(*static_cast<QKeyEvent *>(event))) {
        // Not taken by the edit: the shortcut goes to its action.
        event->ignore();
        return true;
    }
    if (watched == ui->DBGrid1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        ErrorHandler::dispatch([this] { DBGrid1DblClick(); });
    } else if (watched == ui->lblWebsite && event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        ErrorHandler::dispatch([this] { lblWebsiteClick(); });
        return true;
    } else if (watched == ui->bsSkinPanel1 && event->type() == QEvent::Resize) {
        ErrorHandler::dispatch([this] { bsSkinPanel1Resize(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::FormCreate()
{
    const QString connectionString =
        DatabaseLocation::connectionString(m_databasePath, DatabaseLocation::password);
    ADOConnection1.close();
    ADOConnection1.setConnectionString(connectionString);
    {
        WaitCursor busy;
        ADOConnection1.open();
    }
    ui->lblWebsite->setText(Maker::webAddress);
    m_prepareRanks.start();
}

void TfrmMain::btnSearchClick()
{
    // One search at a time: a second waits for nothing, it does not start.
    if (m_search)
        return;
    SearchCriteria criteria;
    for (const SearchCriterion &criterion : searchCriteriaTable())
        criteria.*criterion.value = criterionEdit(criterion)->text();
    criteria.filters = m_filterRow->filters();
    criteria.variants = ui->menuFile_Variants->isChecked();
    if (!criteria.hasAny())
        return;
    m_searchedCriteria = criteria;
    showResult(criteria);
}

void TfrmMain::FiltersChanged()
{
    if (m_search)
        return;
    SearchCriteria criteria = m_searchedCriteria;
    criteria.filters = m_filterRow->filters();
    criteria.variants = ui->menuFile_Variants->isChecked();
    // Nothing searched and nothing typed: the grid stays as it is.
    if (!criteria.hasAny())
        return;
    showResult(criteria);
}

void TfrmMain::showResult(const SearchCriteria &criteria)
{
    // The index answers in a few tens of milliseconds, here. SQLite's scan
    // (index not built yet, or a store it cannot read) takes seconds: it
    // runs on a thread of its own while the window waits, and a search the
    // user stops leaves the result on show as it was.
    std::optional<WaitCursor> busy;
    // A filter's first use of a column reads it from the store, which
    // takes a while on a large one.
    if (!criteria.filters.empty() || criteria.variants)
        busy.emplace();
    std::unique_ptr<SqliteSearch> onSqlite;
    if (!searchAnsweredInMemory(m_session, criteria)) {
        if (!busy)
            busy.emplace();
        onSqlite = std::make_unique<SqliteSearch>(m_session, criteria);
        if (!waitForSearch(*onSqlite))
            return;
    }
    const auto search = [&] {
        return onSqlite ? onSqlite->open(*AdoQuery) : runSearch(m_session, *AdoQuery, criteria);
    };
    m_resultCriteria = criteria;
    DataSource1->setMatches(MatchRanges::of(criteria));
    std::optional<qint64> total;
    const QString sortField = ui->DBGrid1->sortField();
    if (sortField.isEmpty()) {
        total = search();
    } else {
        // Sorted, the views hear of the new result once, in its order, on
        // its first row.
        {
            DisabledControls suspended(DataSource1);
            total = search();
            if (applySort(sortField, ui->DBGrid1->sortOrder()))
                AdoQuery->first();
        }
        // The grid read the set again with its row already current.
        if (ui->DBGrid1->currentIndex().isValid())
            ui->DBGrid1->scrollTo(ui->DBGrid1->currentIndex());
    }
    if (total && *total >= 0)
        ui->span2->setText(totalText(*total));
    refreshCounts();
}

bool TfrmMain::waitForSearch(SqliteSearch &search)
{
    const QScopedValueRollback<SqliteSearch *> running(m_search, &search);
    ui->btnSearch->setEnabled(false);
    ui->actSearch->setEnabled(false);
    const std::unique_ptr<QProgressDialog> progress =
        progressDialog(QStringLiteral("正在查询，请稍候…"));
    progress->setWindowModality(Qt::NonModal);
    const InputHeldBack modal(progress.get());
    progress->setValue(0);
    QEventLoop loop;
    connect(&search, &SqliteSearch::finished, &loop, &QEventLoop::quit);
    connect(progress.get(), &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    if (!search.isFinished())
        loop.exec();
    ui->btnSearch->setEnabled(true);
    ui->actSearch->setEnabled(true);
    // The loop also ends when the application quits.
    if (progress->wasCanceled() || !search.isFinished())
        search.cancel();
    return !search.isCancelled();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // The window goes at once: the search it waits for stops, and the wait
    // ends as soon as the search's thread has noticed.
    if (m_search)
        m_search->cancel();
    QMainWindow::closeEvent(event);
}

void TfrmMain::DBGrid1SortRequested(const QString &field, Qt::SortOrder order)
{
    applySort(field, order);
}

bool TfrmMain::applySort(const QString &field, Qt::SortOrder order)
{
    std::vector<quint32> places;
    // A set read whole has no row ids to rank: it keeps the table's order,
    // and the title shows none.
    const bool ranked = !AdoQuery->tableRowIds().empty();
    if (!field.isEmpty() && !ranked && AdoQuery->recordCount() > 0)
        return false;
    if (!field.isEmpty() && ranked) {
        const std::shared_ptr<const ColumnRanks> ranks = columnRanks(field);
        if (!ranks)
            return false;
        places = sortedOrder(*ranks, AdoQuery->tableRowIds(), order);
    }
    if (ranked || field.isEmpty())
        AdoQuery->setOrder(std::move(places));
    ui->DBGrid1->showSort(field, order);
    return true;
}

std::shared_ptr<const ColumnRanks> TfrmMain::columnRanks(const QString &column)
{
    if (m_session.ranks().holds(ADOConnection1, column))
        return m_session.ranks().ranks(ADOConnection1, column);
    WaitCursor busy;
    const std::unique_ptr<QProgressDialog> progress =
        progressDialog(QStringLiteral("正在按“%1”整理顺序，请稍候…").arg(column));
    return m_session.ranks().ranks(ADOConnection1, column, [&progress](qint64 done, qint64 total) {
        progress->setMaximum(int(total));
        progress->setValue(int(done));
        return !progress->wasCanceled();
    });
}

// A click on any column title should sort at once: once the search index no
// longer needs the processors, the ranks of the grid's columns are made in
// the background (the counted ones first) and kept in the cache, for this
// session and the next.
void TfrmMain::tmrPrepareRanksTimer()
{
    const SearchIndex *index = m_session.searchIndex();
    if (ADOConnection1.isConnected() && index && index->state() == SearchIndex::State::Building)
        return;
    m_prepareRanks.stop();
    if (!ADOConnection1.isConnected())
        return;
    QStringList columns = ResultCounts::countedColumns();
    for (const QString &column : ui->DBGrid1->fields()) {
        if (!columns.contains(column))
            columns << column;
    }
    m_session.ranks().prepare(ADOConnection1, columns);
}

std::unique_ptr<QProgressDialog> TfrmMain::progressDialog(const QString &label)
{
    auto progress = std::make_unique<QProgressDialog>(label, QStringLiteral("取消"), 0, 0, this);
    progress->setWindowTitle(windowTitle());
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setMinimumDuration(loadProgressDelay);
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    return progress;
}

void TfrmMain::CountsVisibilityChanged(bool visible)
{
    if (visible)
        refreshCounts();
}

// The counts follow every search while the panel is shown; hidden, it costs nothing.
void TfrmMain::refreshCounts()
{
    if (!m_counts->isVisible())
        return;
    std::vector<ResultCounts> counts;
    if (AdoQuery->isOpen() && !AdoQuery->tableRowIds().empty()) {
        for (const QString &column : ResultCounts::countedColumns()) {
            const std::shared_ptr<const ColumnRanks> ranks = columnRanks(column);
            if (!ranks)
                return;
            counts.push_back(ResultCounts::of(*ranks, AdoQuery->tableRowIds()));
        }
    }
    m_counts->showCounts(std::move(counts));
}

// A bar narrows the search to its value: the value goes into the edit of
// the criterion on that column, and the search runs.
void TfrmMain::CountsValueClicked(const QString &column, const QString &value)
{
    if (m_search)
        return;
    for (const SearchCriterion &criterion : searchCriteriaTable()) {
        if (criterion.column == column) {
            criterionEdit(criterion)->setText(value);
            btnSearchClick();
            return;
        }
    }
}

QLineEdit *TfrmMain::criterionEdit(const SearchCriterion &criterion) const
{
    auto *edit = findChild<QLineEdit *>(QLatin1String(criterion.edit));
    // The form holds an edit for every criterion; the layout test checks it.
    Q_ASSERT(edit);
    return edit;
}

void TfrmMain::AdoQueryAfterScroll()
{
    ui->span1->setText(QStringLiteral("当前记录：%1").arg(AdoQuery->recNo()));
}

void TfrmMain::DBGrid1DblClick()
{
    if (m_info && AdoQuery->isOpen() && AdoQuery->recordCount() > 0) {
        m_info->show();
        m_info->raise();
        m_info->activateWindow();
    }
}

// The search button keeps its distance from the panel's right edge.
void TfrmMain::bsSkinPanel1Resize()
{
    const int rightAnchor = ui->btnSearch->property("rightAnchor").toInt();
    ui->btnSearch->move(ui->bsSkinPanel1->width() - rightAnchor - ui->btnSearch->width(),
                        ui->btnSearch->y());
}

void TfrmMain::menuFile_ReportClick()
{
    DisabledControls suspended(DataSource1);
    TfrmQRep report(AdoQuery, this);
    report.setCriteria(m_resultCriteria);
    report.preview();
}

// Like the report, the export walks the rows with the views suspended; it
// leaves the current row where it was. Without a result it says so.
void TfrmMain::menuFile_ExportClick()
{
    // The last export's message speaks of this one until it is written: an
    // export cancelled or failed leaves none.
    ui->lblExported->clear();
    ui->lblExported->setToolTip({});
    ui->lblExportFolder->hide();
    DisabledControls suspended(DataSource1);
    const std::optional<ResultExport::Written> written =
        ResultExport::run(*AdoQuery, m_resultCriteria, this);
    if (!written)
        return;
    // Said where the eye goes after the dialog closes, with the file's
    // folder a click away; the whole path in the tip.
    ui->lblExported->setText(ResultExport::writtenText(*written));
    ui->lblExported->setToolTip(QDir::toNativeSeparators(written->fileName));
    m_exportFolder = QFileInfo(written->fileName).absolutePath();
    ui->lblExportFolder->show();
}

void TfrmMain::lblExportFolderLinkActivated()
{
    urlOpener().open(QUrl::fromLocalFile(m_exportFolder));
}

void TfrmMain::menuHelp_AboutClick()
{
    TfrmAbout about(this);
    connect(&about, &TfrmAbout::websiteRequested, this, &TfrmMain::OpenWebsite);
    about.exec();
}

void TfrmMain::N5Click()
{
    OpenWebsite();
}

void TfrmMain::N6Click()
{
    OpenHelpManual();
}

void TfrmMain::lblWebsiteClick()
{
    OpenWebsite();
}

bool TfrmMain::showLoadProgress(qint64 done, qint64 total)
{
    if (!m_loadProgress)
        m_loadProgress = progressDialog(QStringLiteral("正在读取数据库，请稍候…"));
    const int scale = total > 0 ? loadProgressSteps : 0;
    m_loadProgress->setMaximum(scale);
    m_loadProgress->setValue(total > 0 ? int(qMin(done, total) * scale / total) : 0);
    const bool cancelled = m_loadProgress->wasCanceled();
    if (cancelled || (total > 0 && done >= total))
        m_loadProgress.reset();
    return !cancelled;
}

void TfrmMain::OpenWebsite()
{
    urlOpener().open(QUrl(Maker::webAddress));
}

void TfrmMain::OpenHelpManual()
{
    urlOpener().open(helpManualUrl(QCoreApplication::applicationDirPath()));
}
