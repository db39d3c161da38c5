# The usage chart sub-page: what it makes of the counts (no widgets; the counting statements are in
# model/) and the page, whose charts are drawn by the widgets' own count chart.
add_library(usage_chart_core STATIC usage_chart_data.h usage_chart_data.cpp)
target_link_libraries(usage_chart_core PUBLIC model)
tk_warnings(usage_chart_core)

add_library(usage_chart_page STATIC usage_chart_page.h usage_chart_page.cpp usage_chart_page.ui)
target_link_libraries(usage_chart_page PUBLIC usage_chart_core widgets erp Qt6::Widgets)
tk_warnings(usage_chart_page)
