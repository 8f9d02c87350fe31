/* A module whose only job is to be loaded by path and answer a known value. */
__declspec(dllexport) int sdk_probe(void) {
    return 4242;
}
