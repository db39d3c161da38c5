#pragma once

class EDatabaseError;
class TPage;
class TSqlQuery;

// Data-set event handlers shared by the data-bound queries of the catalogue, statistics and rewound
// pages.

// Commits the transaction of the data set's query; nothing when that transaction is not active.
void commitQuery(TSqlQuery *dataSet);
// When the data set holds no row (and is not inserting one), asks page's window to reopen it once
// the current event has returned.
void informReopenIfEmpty(TPage *page, TSqlQuery *dataSet);
// Reports a write the server refused and asks page's window to re-read the page.
void DatasetUpdateError(TPage *page, TSqlQuery *dataSet, const EDatabaseError &error);
