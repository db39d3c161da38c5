/*
 * Calls a handler on Return or Enter through an event filter that is a child of the watched
 * widget, so no caller has to keep or delete it.
 */
#include "widgets/enter_key.h"

#include "widgets/error_report.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace {

class TEnterKeyFilter final : public QObject
{
public:
    TEnterKeyFilter(QWidget *widget, std::function<void()> handler) : QObject(widget), m_handler(std::move(handler))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // guarded() reports a throwing handler and returns, so the key is swallowed in
                // that case too.
                guarded(m_handler);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_handler;
};

} // namespace

void callOnEnter(QWidget *widget, std::function<void()> handler) { new TEnterKeyFilter(widget, std::move(handler)); }
