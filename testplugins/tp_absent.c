/* The DLL in_needsdll.dll imports from. It is built outside the plug-in folder and the
 * programs' folder, where no module search finds it. */
__declspec(dllexport) int __cdecl tp_absent_probe(void) {
    return 0;
}
