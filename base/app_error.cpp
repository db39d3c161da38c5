/*
 * Turns the exception being handled into display text, and passes error texts to one replaceable
 * process-wide handler, or to qWarning while none is set.
 */
#include "base/app_error.h"

#include <QDebug>

namespace {

std::function<void(const QString &)> &handler()
{
    static std::function<void(const QString &)> h;
    return h;
}

} // namespace

QString currentErrorText()
{
    try {
        // Outside a catch block there is nothing to rethrow, and this ends in std::terminate.
        throw;
    } catch (const EAppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

void setErrorReportHandler(std::function<void(const QString &)> report) { handler() = std::move(report); }

void reportErrorText(const QString &text)
{
    if (handler())
        handler()(text);
    else
        qWarning().noquote() << text;
}
