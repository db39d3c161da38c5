#pragma once

#include <QWidget>

class TSqlQuery;

// One page of the main window. The window tells a page when it is left and entered, forwards the
// application-wide input and the close request, and runs the page's reload on its refresh message.
// A page asks for reloads and drives the progress bar through its signals; it never reaches into
// the window itself.
class TPage : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // The window's first activation (the data a page needs from the start is opened here).
    virtual void firstActivation() {}
    // Before the window leaves this page; closeQuery() then decides whether it may be left. An error
    // aborts the switch.
    virtual void pageLeaving() {}
    // After this page became the active page (first and later visits).
    virtual void pageEntered() {}
    // The window's refresh message while this page is active.
    virtual void refreshPage() {}
    // Every keyboard or mouse input of the application.
    virtual void applicationUserInput() {}
    // The window is asked to close, or to leave this page; a page may refuse by answering false.
    virtual bool closeQuery() { return true; }

signals:
    // Reload the active page after the current event has returned.
    void refreshPageRequested();
    // Reopen dataSet after the current event has returned.
    void reopenDatasetRequested(TSqlQuery *dataSet);
    // Drive the window's progress bar: 0 to 100 shows it, anything else hides it.
    void progress(int percent);
    // Drive the progress bar in steps: its maximum and position (an export's rows).
    void progressSteps(int maximum, int position);
    // Close the window after the current event has returned: a close that the page put off in
    // closeQuery() while it finished work the user agreed to stop.
    void closeWindowRequested();
};

// Opens dataSet under the hourglass cursor; with reopen an open data set is closed first. The
// cursor is restored also when opening fails (the error then goes on to the caller), and a
// transaction that the failed open started is rolled back.
void OpenDataset(TSqlQuery *dataSet, bool reopen);
