#include "erp/background_erpdb.h"

TBackgroundErpDB::TBackgroundErpDB()
{
    m_thread.run([this] { m_db = std::make_unique<TErpDB>(); });
}

TBackgroundErpDB::~TBackgroundErpDB()
{
    try {
        m_thread.run([this] { m_db.reset(); });
    } catch (...) {
        // Freeing a TErpDB throws nothing, and nothing else runs on the thread by now.
    }
}
