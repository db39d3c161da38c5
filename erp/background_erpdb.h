#pragma once

#include "erp/erpdb.h"

#include "base/background_work.h"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// A TErpDB that lives on a thread of its own: made, used and freed there, as a connection belongs
// to the thread that opened it. The caller waits for each piece of work through the installed
// waiter, so in the program the window keeps painting and takes its clicks while a statement
// waits for the server (a table that a backup holds locked).
class TBackgroundErpDB
{
public:
    TBackgroundErpDB(); // throws what constructing a TErpDB throws
    ~TBackgroundErpDB();
    TBackgroundErpDB(const TBackgroundErpDB &) = delete;
    TBackgroundErpDB &operator=(const TBackgroundErpDB &) = delete;

    // Runs work(connection) on the connection's thread and answers what it answers; its exception is
    // thrown again here. The caller's thread must not touch what work uses until this returns.
    template <class Work> auto run(Work work) -> std::invoke_result_t<Work, TErpDB &>
    {
        using Result = std::invoke_result_t<Work, TErpDB &>;
        if constexpr (std::is_void_v<Result>) {
            m_thread.run([&] { work(*m_db); });
        } else {
            std::optional<Result> result;
            m_thread.run([&] { result.emplace(work(*m_db)); });
            return std::move(*result);
        }
    }

private:
    TWorkerThread m_thread;
    std::unique_ptr<TErpDB> m_db;
};
