# in_pe64.dll: the headers of a 64-bit DLL and nothing else, which is all a 32-bit process
# reads before it refuses the file. Assembled and cut to its data section by the build.
    .data
image:
    .ascii "MZ"
    .fill 0x3A, 1, 0
    .long pe_header - image     # e_lfanew
    .fill 0x40, 1, 0            # where the DOS stub would be
pe_header:
    .ascii "PE\0\0"
    .short 0x8664               # Machine: x64
    .short 0                    # NumberOfSections
    .long 0, 0, 0               # TimeDateStamp, PointerToSymbolTable, NumberOfSymbols
    .short 240                  # SizeOfOptionalHeader
    .short 0x2022               # Characteristics: executable, large addresses, DLL
    .short 0x020B               # optional header Magic: PE32+
    .fill 238, 1, 0
