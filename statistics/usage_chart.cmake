# The usage chart sub-page: the counting statements (no widgets) and the page, drawn with Qt Charts.
find_package(Qt6 6.4 REQUIRED COMPONENTS Charts)

add_library(usage_chart_core STATIC usage_chart_data.h usage_chart_data.cpp)
target_link_libraries(usage_chart_core PUBLIC database_core)
tk_warnings(usage_chart_core)

add_library(usage_chart_page STATIC usage_chart_page.h usage_chart_page.cpp usage_chart_page.ui)
target_link_libraries(usage_chart_page PUBLIC usage_chart_core widgets erp Qt6::Charts Qt6::Widgets)
tk_warnings(usage_chart_page)
