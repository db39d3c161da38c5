# The software-library store against the test ERP's software_lib; the restart case starts a private
# server of its own (tools/erp/erp.sh), so stopping it disturbs no other test.
tk_add_qtest(tst_file_server SOURCES tst_file_server.cpp LIBS file_server Qt6::Network DATABASE)
