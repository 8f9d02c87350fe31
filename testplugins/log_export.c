/* The export test_plugin_log. It lives apart from test_plugin_api.h because in C the log's
 * typedef there owns that very name. */
void* tp_log_address(void);

__declspec(dllexport) void* __cdecl test_plugin_log(void) {
    return tp_log_address();
}
