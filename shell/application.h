#pragma once

#include <QApplication>

// The application object. Its notify() is the one place where an error that escaped an event
// handler is caught: it is shown by the default error report and the program goes on.
class TApplication : public QApplication
{
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// A notice at start (a failure, the gate's refusal): on standard error, and in a box when somebody
// can answer it. Without a display a box would keep the program waiting for ever.
void showStartNotice(const QString &text, bool isError);
