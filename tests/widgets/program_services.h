#pragma once

#include "widgets/error_report.h"
#include "widgets/wait_cursor.h"

// What the program's start (runProgram) installs for the layers below the widgets, for test programs
// that run the pages as the program does: TK_TEST_MAIN_ERP_WITH(TestClass, TErrorReportSetUp,
// TEventLoopWaiterSetUp), or the install functions themselves.
struct TErrorReportSetUp
{
    TErrorReportSetUp() { installErrorReport(); }
};

struct TEventLoopWaiterSetUp
{
    TEventLoopWaiterSetUp() { installEventLoopWaiter(); }
};
