#pragma once

#include "data/jet/Connection.h"
#include "data/search/ColumnRanks.h"
#include "data/search/Search.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"

#include <QMainWindow>
#include <QTimer>

#include <memory>

namespace Ui {
class TfrmMain;
}

class DataSource;
class FilterRow;
class QCloseEvent;
class QKeyEvent;
class QLineEdit;
class QProgressDialog;
class Query;
class SqliteSearch;
class TfrmCounts;
class TfrmInfo;

// The main window: the criteria, the result grid, the status bar and the menu.
class TfrmMain final : public QMainWindow
{
    Q_OBJECT

public:
    // The database is the program's own; tests hand in theirs.
    explicit TfrmMain(const QString &databasePath = DatabaseLocation::databasePath(),
                      QWidget *parent = nullptr);
    ~TfrmMain() override;

    // The detail window, shown by a double-click on the grid.
    void setInfoWindow(TfrmInfo *info) { m_info = info; }

    Connection &connection() { return ADOConnection1; }
    SearchSession &session() { return m_session; }
    Query *query() const { return AdoQuery; }
    DataSource *dataSource() const { return DataSource1; }
    // The panel of the result's counts, shown from 控制.
    TfrmCounts *countsPanel() const { return m_counts; }
    // The grid's filter row, shown from 控制 → 筛选行.
    FilterRow *filterRow() const { return m_filterRow; }

    void OpenWebsite();
    void OpenHelpManual();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void btnSearchClick();
    // Searches again for the criteria last searched, with the filters and
    // the variant forms as they are now: the filter row's typing or
    // 繁简通搜 changed.
    void FiltersChanged();
    // Shows the result of the criteria, filters and forms given.
    void showResult(const SearchCriteria &criteria);
    // Waits for a search SQLite runs: the window paints meanwhile but takes
    // no input, except to be closed; past loadProgressDelay a dialog lets
    // the user stop the search. False when it was stopped: by the dialog,
    // by closing the window or by the application quitting.
    bool waitForSearch(SqliteSearch &search);
    void AdoQueryAfterScroll();
    void DBGrid1DblClick();
    void bsSkinPanel1Resize();
    void menuFile_ReportClick();
    void menuFile_ExportClick();
    void lblExportFolderLinkActivated();
    bool isMenuShortcut(const QKeyEvent &key) const;
    void menuHelp_AboutClick();
    void N5Click();
    void N6Click();
    void lblWebsiteClick();
    void DBGrid1SortRequested(const QString &field, Qt::SortOrder order);
    void CountsVisibilityChanged(bool visible);
    void CountsValueClicked(const QString &column, const QString &value);
    void tmrPrepareRanksTimer();
    // Puts the result in the grid's order: false when the user cancelled.
    bool applySort(const QString &field, Qt::SortOrder order);
    void refreshCounts();
    // A column's ranks, computed with a wait cursor and a progress dialog
    // the first time; nothing when the user cancelled.
    std::shared_ptr<const ColumnRanks> columnRanks(const QString &column);
    bool showLoadProgress(qint64 done, qint64 total);
    // A wait the user can cancel: modal, shown only once it has lasted
    // loadProgressDelay, and left open when its bar is full.
    std::unique_ptr<QProgressDialog> progressDialog(const QString &label);
    // The edit a criterion is typed into.
    QLineEdit *criterionEdit(const SearchCriterion &criterion) const;

    std::unique_ptr<Ui::TfrmMain> ui;
    Connection ADOConnection1;
    // The index and the ranks of the store the connection has open.
    SearchSession m_session;
    Query *AdoQuery;
    DataSource *DataSource1;
    TfrmInfo *m_info = nullptr;
    QString m_databasePath;
    // The criteria of the result on show, for naming its exported file.
    SearchCriteria m_resultCriteria;
    // The six criteria as last searched, which the filters narrow.
    SearchCriteria m_searchedCriteria;
    FilterRow *m_filterRow;
    // The folder of the last exported file, which the status bar opens.
    QString m_exportFolder;
    std::unique_ptr<QProgressDialog> m_loadProgress;
    // The search the window is waiting for, if any.
    SqliteSearch *m_search = nullptr;
    // Waits for the search index to be ready before the columns' ranks are
    // prepared.
    QTimer m_prepareRanks;
    TfrmCounts *m_counts;
};
