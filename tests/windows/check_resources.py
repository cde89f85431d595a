#!/usr/bin/python3
"""Checks the resources and imports of the built brevix.exe against what the program must carry:
the version record, the application manifest, no debug information, the icon group (when icons/icon.ico existed at
build time) and an import table of system DLLs only, with no function that the first release of
Windows 10 (1507) lacks: the program must load there and look such functions up at run time.

Usage: check_resources.py BREVIX_EXE ICON_FILE
Prints one line per failed check and exits with 1 when any failed."""

import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

ENGLISH_US = 1033
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
GROUP_ICON_ID = 32512
ICON_SIZES = [32, 16, 24, 48, 64, 256]
EXPECTED_STRINGS = {
    "CompanyName": "halvern",
    "FileDescription": "Brevix",
    "FileVersion": "1.0.0",
    "ProductName": "Brevix",
    "ProductVersion": "1.0.0",
}
# DLLs that every Windows installation has; WebView2Loader.dll is loaded at run time by path.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "shlwapi.dll", "ws2_32.dll", "msvcrt.dll", "comctl32.dll", "shcore.dll",
    "iphlpapi.dll", "bcrypt.dll", "ntdll.dll", "dwmapi.dll",
}

# Functions of the system's DLLs that came after Windows 10 1507, with the release that brought
# them: importing any of them by name keeps the program from loading on 1507. The DPI family of
# user32 first, which the window code needs, then what else a Win32 program commonly reaches for.
NEWER_THAN_1507 = {
    "user32.dll": {
        "AdjustWindowRectExForDpi": "1607",
        "AreDpiAwarenessContextsEqual": "1607",
        "EnableNonClientDpiScaling": "1607",
        "GetAwarenessFromDpiAwarenessContext": "1607",
        "GetDialogControlDpiChangeBehavior": "1703",
        "GetDialogDpiChangeBehavior": "1703",
        "GetDpiAwarenessContextForProcess": "1803",
        "GetDpiForSystem": "1607",
        "GetDpiForWindow": "1607",
        "GetDpiFromDpiAwarenessContext": "1803",
        "GetSystemDpiForProcess": "1803",
        "GetSystemMetricsForDpi": "1607",
        "GetThreadDpiAwarenessContext": "1607",
        "GetThreadDpiHostingBehavior": "1803",
        "GetWindowDpiAwarenessContext": "1607",
        "GetWindowDpiHostingBehavior": "1803",
        "IsValidDpiAwarenessContext": "1607",
        "SetDialogControlDpiChangeBehavior": "1703",
        "SetDialogDpiChangeBehavior": "1703",
        "SetProcessDpiAwarenessContext": "1703",
        "SetThreadDpiAwarenessContext": "1607",
        "SetThreadDpiHostingBehavior": "1803",
        "SystemParametersInfoForDpi": "1607",
    },
    "kernel32.dll": {
        "ClosePseudoConsole": "1809",
        "CreatePseudoConsole": "1809",
        "GetThreadDescription": "1607",
        "IsWow64Process2": "1709",
        "ResizePseudoConsole": "1809",
        "SetThreadDescription": "1607",
    },
    "kernelbase.dll": {
        "MapViewOfFile3": "1803",
        "VirtualAlloc2": "1803",
    },
    "shcore.dll": {
        "GetDpiForShellUIComponent": "1607",
    },
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def entries(pe, type_id):
    """{resource id: [(language id, data entry)]} of one resource type."""
    found = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != type_id:
            continue
        for name_entry in type_entry.directory.entries:
            found[name_entry.id] = [
                (language.id, language.data) for language in name_entry.directory.entries
            ]
    return found


def data_of(pe, data_entry):
    return pe.get_data(data_entry.struct.OffsetToData, data_entry.struct.Size)


def check_version(pe):
    versions = entries(pe, RT_VERSION)
    check(list(versions) == [1], f"version record ids {list(versions)}, expected [1]")
    check(all(language == ENGLISH_US for language, _ in versions.get(1, [])),
          "version record not in language 1033")
    fixed = pe.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x10000, 0), "fixed file version not 1.0.0.0")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x10000, 0),
          "fixed product version not 1.0.0.0")
    check(fixed.FileFlagsMask == 0x3F, f"flags mask {fixed.FileFlagsMask:#x}")
    check(fixed.FileFlags == 0, f"flags {fixed.FileFlags:#x}")
    check(fixed.FileOS == 0x40004, f"operating system {fixed.FileOS:#x}")
    check(fixed.FileType == 1, f"file type {fixed.FileType}")
    check(fixed.FileSubtype == 0, f"file subtype {fixed.FileSubtype}")
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables.extend(info.StringTable)
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry.get(b"Translation"))
    check([table.LangID for table in tables] == [b"000004b0"],
          f"string tables {[table.LangID for table in tables]}")
    if tables:
        strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
        check(strings == EXPECTED_STRINGS, f"version strings {strings}")
    check(translations == ["0x0000 0x04b0"], f"translations {translations}")


def check_manifest(pe):
    manifests = entries(pe, RT_MANIFEST)
    check(list(manifests) == [1], f"manifest ids {list(manifests)}, expected [1]")
    if 1 not in manifests:
        return
    language, data_entry = manifests[1][0]
    check(language == ENGLISH_US, f"manifest language {language}")
    root = ElementTree.fromstring(data_of(pe, data_entry))
    namespace = "{urn:schemas-microsoft-com:asm.v1}"
    children = [child.tag for child in root]
    check(children == [namespace + "dependency"], f"manifest holds {children}, not only a dependency")
    identities = root.findall(f"{namespace}dependency/{namespace}dependentAssembly/{namespace}assemblyIdentity")
    expected = {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*",
    }
    check([identity.attrib for identity in identities] == [expected],
          f"manifest dependency {[identity.attrib for identity in identities]}")


def check_icons(pe):
    groups = entries(pe, RT_GROUP_ICON)
    check(list(groups) == [GROUP_ICON_ID], f"icon group ids {list(groups)}, expected [32512]")
    if GROUP_ICON_ID not in groups:
        return
    language, data_entry = groups[GROUP_ICON_ID][0]
    check(language == ENGLISH_US, f"icon group language {language}")
    group = data_of(pe, data_entry)
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    check(kind == 1, f"icon group type {kind}")
    members = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index) for index in range(count)]
    sizes = [(member[0] or 256) for member in members]
    ids = [member[7] for member in members]
    check(sizes == ICON_SIZES, f"icon sizes {sizes}, expected {ICON_SIZES}")
    check(ids == list(range(1, 7)), f"icon ids {ids}, expected 1 to 6")
    icons = entries(pe, RT_ICON)
    for icon_id in ids:
        if icon_id not in icons:
            failures.append(f"icon {icon_id} missing")
            continue
        language, icon_entry = icons[icon_id][0]
        image = data_of(pe, icon_entry)
        check(language == ENGLISH_US, f"icon {icon_id} language {language}")
        check(image[:8] == b"\x89PNG\r\n\x1a\n", f"icon {icon_id} is not a PNG image")
        # IHDR: bit depth 8, colour type 6 (RGBA).
        check(image[24:26] == b"\x08\x06", f"icon {icon_id} is not 8-bit RGBA")


def check_imports(pe):
    imported = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        newer = NEWER_THAN_1507.get(entry.dll.decode().lower(), {})
        for function in entry.imports:
            name = function.name.decode() if function.name else None
            if name in newer:
                failures.append(f"{entry.dll.decode()} {name} is imported, which Windows 10 1507 lacks "
                                f"(it came with {newer[name]}): look it up at run time")
    check(imported <= SYSTEM_DLLS, f"imports beyond system DLLs: {sorted(imported - SYSTEM_DLLS)}")
    check("webview2loader.dll" not in imported, "WebView2Loader.dll is imported, not loaded by path")
    check(pe.OPTIONAL_HEADER.Subsystem == 2, f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, not GUI")


def section_names(pe):
    """The sections' names; a name longer than eight bytes stands in the COFF string table, which
    follows the symbol table, and the header holds "/" and its offset there."""
    header = pe.FILE_HEADER
    strings_at = header.PointerToSymbolTable + 18 * header.NumberOfSymbols
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and name[1:].isdigit() and header.PointerToSymbolTable:
            start = strings_at + int(name[1:])
            name = pe.__data__[start:pe.__data__.find(b"\0", start)]
        names.append(name.decode(errors="replace"))
    return names


def check_stripped(pe):
    """What ships carries no debug information or symbol table: they stay in the build folder."""
    debug_sections = [name for name in section_names(pe) if name.startswith(".debug")]
    check(not debug_sections, f"debug sections {debug_sections}: the program is not stripped")
    check(pe.FILE_HEADER.NumberOfSymbols == 0,
          f"a symbol table of {pe.FILE_HEADER.NumberOfSymbols} symbols: the program is not stripped")


def main():
    exe, icon_file = sys.argv[1], sys.argv[2]
    pe = pefile.PE(exe)
    check_version(pe)
    check_manifest(pe)
    check_imports(pe)
    check_stripped(pe)
    try:
        open(icon_file, "rb").close()
        check_icons(pe)
    except FileNotFoundError:
        print(f"check_resources: SKIPPED the icon group: {icon_file} does not exist yet")
    for failure in failures:
        print(f"check_resources: FAILED: {failure}")
    if not failures:
        print("check_resources: every check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
