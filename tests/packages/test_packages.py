#!/usr/bin/env python3
"""Plexaro's installer packages, installed, upgraded and removed by Wine's msiexec.

    tests/packages/test_packages.py BUILD_X64 BUILD_X86 [REPORT_DIR]

BUILD_X64 and BUILD_X86 are the two presets' build folders (Plexaro.dll and checkhost.exe in
bin/, the same code with version 0.9.0 in previous/). The packages are built with
scripts/package into BUILD_X64/packages/, and installed in a Wine prefix made for this run
(BUILD_X64/packages/prefix), so that the shared test prefix and the other tests' registrations
are not touched; the prefix is removed at the end (PLEXARO_KEEP_PACKAGE_PREFIX=1 keeps it).

The cases build on each other, in order; the first failure ends the run. Each prints PASS or FAIL
with its name; the count goes to REPORT_DIR/counts. Exits with 0 only when every case passed.
Without wixl (which scripts/setup installs) the run is skipped, saying so.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PROGID = "ZEBC.PlexaroModule"
CLSID = "{EEA00E15-2C7A-4A5A-97EB-837F8363E1DA}"
UPGRADE_CODE = {"x64": "{E84698E5-A8B7-4C14-984B-30429B3047D6}", "x86": "{933FF1BF-6BE9-4445-A58E-279229B3B3A4}"}
SERVER_COMPONENT = {"x64": "{1F27C412-D762-4323-BD98-58E6D1CFE12D}", "x86": "{AF2EE730-BB86-4D96-94BB-787E24B4E02C}"}
PROGID_COMPONENT = "{E2F1A208-36B0-4F73-B24B-43DCCB3B2E7E}"
OLD_VERSION = "0.9.0"
# Where each package installs on 64-bit Windows, as the prefix's drive C holds it.
FOLDER = {"x64": "Program Files/Plexaro", "x86": "Program Files (x86)/Plexaro"}
DLL_PATH = {"x64": r"C:\Program Files\Plexaro\Plexaro.dll", "x86": r"C:\Program Files (x86)\Plexaro\Plexaro.dll"}
PRODUCT_NAME = {"x64": "Plexaro (64-bit)", "x86": "Plexaro (32-bit)"}
REFUSAL = {arch: f"A newer version of {name} is already installed. To install this version, uninstall the newer one first."
           for arch, name in PRODUCT_NAME.items()}

IDENTITY = "identifier: Morvane.ZEB.Plexaro\nname: 群插件\n"
# CoCreateInstance's answer where the ProgID is known but the class has no server of the
# host's bitness (REGDB_E_CLASSNOTREG), and where nothing is registered (CO_E_CLASSSTRING).
NOT_REGISTERED = "checkhost: cannot create ZEBC.PlexaroModule (0x80040154)\n"
NO_PROGID = "checkhost: cannot create ZEBC.PlexaroModule (0x800401F3)\n"
# msiexec's exit code 1603 (ERROR_INSTALL_FAILURE), of which a Unix exit status keeps the low byte.
INSTALL_FAILURE = 1603 & 0xFF

WINE64 = "/usr/lib/wine/wine64"
MSIEXEC = {"x64": [WINE64, r"c:\windows\system32\msiexec.exe"],
           # The 32-bit package with the 32-bit msiexec: Wine's 64-bit msiexec writes a 32-bit
           # component's shared classes keys (the ProgID) under Wow6432Node, where Windows writes
           # them to the one key that 32-bit and 64-bit code share; the 32-bit msiexec does that.
           "x86": ["wine", r"c:\windows\syswow64\msiexec.exe"]}
REG = {"x64": [WINE64, r"c:\windows\system32\reg.exe"], "x86": ["wine", r"c:\windows\syswow64\reg.exe"]}


class Failure(Exception):
    pass


def expect_equal(what, actual, expected):
    if actual != expected:
        raise Failure(f"{what}:\n      expected {expected!r}\n      actual   {actual!r}")


def run(command, timeout=120, env=None):
    """Runs a command with its output in a file, not a pipe: a Wine process it leaves behind
    (the prefix's desktop) would hold a pipe open and keep us waiting. Gives (exit code, output)."""
    with tempfile.TemporaryFile() as out:
        try:
            rc = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                timeout=timeout, env=env).returncode
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(command)} did not end within {timeout} s")
        out.seek(0)
        return rc, out.read().decode("utf-8", "replace").replace("\r\n", "\n")


def msi_table(msi, table):
    """The rows of a package's table, read back with msiinfo (empty when the table is absent)."""
    rc, tables = run(["msiinfo", "tables", msi])
    if rc != 0:
        raise Failure(f"msiinfo tables {msi}: {tables}")
    if table not in tables.split():
        return []
    rc, text = run(["msiinfo", "export", msi, table])
    if rc != 0:
        raise Failure(f"msiinfo export {msi} {table}: {text}")
    return [tuple(line.split("\t")) for line in text.split("\n")[3:] if line]


def msi_summary(msi):
    rc, text = run(["msiinfo", "suminfo", msi])
    return dict(line.split(": ", 1) for line in text.split("\n") if ": " in line)


def file_version(path):
    """The file version in a DLL's version resource (VS_FIXEDFILEINFO), as "a.b.c.d"."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(struct.pack("<I", 0xFEEF04BD), data.find("VS_VERSION_INFO".encode("utf-16-le")))
    if at < 0:
        return "<no version resource>"
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


class Prefix:
    """A Wine prefix of this run, with its own persistent wineserver."""

    def __init__(self, path):
        self.path = path
        self.env = dict(os.environ, WINEPREFIX=path, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        LANG="C.UTF-8")
        self.env.pop("DISPLAY", None)

    def create(self):
        self.remove()
        os.makedirs(self.path)
        # No display: the null graphics driver; a crash ends the program instead of a debugger.
        with open(os.path.join(self.path, "user.reg"), "w") as f:
            f.write('WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n'
                    '[Software\\\\Wine\\\\Drivers]\n"Graphics"="null"\n\n'
                    '[Software\\\\Wine\\\\WineDbg]\n"ShowCrashDialog"=dword:00000000\n')
        rc, out = run(["wineboot", "-i"], timeout=300, env=self.env)
        if rc != 0:
            raise Failure(f"wineboot -i: exit code {rc}\n{out}")
        run(["wineserver", "-w"], timeout=120, env=self.env)
        run(["wineserver", "-p"], timeout=60, env=self.env)

    def remove(self):
        if os.path.isdir(self.path):
            run(["wineserver", "-k"], timeout=60, env=self.env)
            shutil.rmtree(self.path, ignore_errors=True)

    def drive_c(self, relative):
        return os.path.join(self.path, "drive_c", relative)

    def run(self, command, timeout=120):
        return run(command, timeout, self.env)


class Machine:
    """What the cases do and look at: msiexec, the two hosts and the registry of the prefix."""

    def __init__(self, prefix, packages, tools):
        self.prefix = prefix
        self.packages = packages  # (arch, version) -> the package's Linux path
        self.tools = tools  # (arch, name) -> checkhost.exe or msimessages.exe of that bitness
        self.runs = 0

    def msiexec(self, arch, action, version, *properties):
        """msiexec's exit code; its verbose log is left beside the packages, numbered in order."""
        msi = self.packages[(arch, version)]
        self.runs += 1
        log = os.path.join(os.path.dirname(os.path.dirname(msi)), f"msiexec-{self.runs:02}-{arch}-{version}-{action[1:]}.log")
        rc, out = self.prefix.run([*MSIEXEC[arch], action, "Z:" + msi.replace("/", "\\"), "/qn",
                                   "/l*v", "Z:" + log.replace("/", "\\"), *properties])
        return rc

    def command(self, arch, action, version, *properties):
        return " ".join(["msiexec", action, os.path.basename(self.packages[(arch, version)]), "/qn", *properties])

    def install(self, arch, version, *properties):
        expect_equal(f"{self.command(arch, '/i', version, *properties)} ({version}): exit code",
                     self.msiexec(arch, "/i", version, *properties), 0)

    def uninstall(self, arch, version):
        expect_equal(f"{self.command(arch, '/x', version)}: exit code", self.msiexec(arch, "/x", version), 0)

    def create_by_progid(self, arch):
        """What a host of that bitness prints after CoCreateInstance by the ProgID."""
        command = [WINE64 if arch == "x64" else "wine", self.tools[(arch, "checkhost")]]
        return self.prefix.run(command, timeout=60)[1]

    def shown_installing(self, arch, version):
        """What an installation by hand (the installer's basic interface) shows in its message
        boxes, and its result code."""
        msi = "Z:" + self.packages[(arch, version)].replace("/", "\\")
        command = [WINE64 if arch == "x64" else "wine", self.tools[(arch, "msimessages")], msi]
        return self.prefix.run(command, timeout=120)[1]

    def values(self, arch, key, under="Software\\Classes"):
        """Every value under HKLM\\Software\\Classes\\key (or another key under HKLM) and its
        sub-keys as a program of that bitness sees them: {(sub-key, name): data}, names
        "(Default)" for the default value."""
        rc, out = self.prefix.run([*REG[arch], "query", f"HKLM\\{under}\\{key}", "/s"], timeout=60)
        found = {}
        current = None
        for line in out.split("\n"):
            if line.startswith("HKEY_"):
                current = line.split(f"\\{under}\\", 1)[1]
            elif current and line.startswith("    "):
                parts = re.split(r"\s{4}", line.strip(), maxsplit=2)
                if len(parts) == 3:
                    found[(current, parts[0])] = parts[2]
        return found

    def key_exists(self, path):
        """Whether a key exists, named in the 64-bit view (Wow6432Node spelled out)."""
        rc, _ = self.prefix.run([WINE64, r"c:\windows\system32\reg.exe", "query", path, "/reg:64"], timeout=60)
        return rc == 0

    def keys_of_ours(self):
        """Our keys wherever Wine keeps them: the classes of the machine and of the user, each
        with the shared keys, the 32-bit node and the CLSID keys of both views."""
        left = []
        for root in ("HKLM", "HKCU"):
            for key in (PROGID, f"Wow6432Node\\{PROGID}", f"CLSID\\{CLSID}", f"Wow6432Node\\CLSID\\{CLSID}"):
                path = f"{root}\\Software\\Classes\\{key}"
                if self.key_exists(path):
                    left.append(path)
        for key in ("Morvane", "Wow6432Node\\Morvane"):
            if self.key_exists(f"HKLM\\Software\\{key}"):
                left.append(f"HKLM\\Software\\{key}")
        return left

    def products(self):
        """The installed products named Plexaro, from the uninstall entries of both views:
        [(name, version)]."""
        found = []
        for view in ("64", "32"):
            rc, out = self.prefix.run([WINE64, r"c:\windows\system32\reg.exe", "query",
                                       r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s",
                                       f"/reg:{view}"], timeout=60)
            name = None
            for line in out.split("\n"):
                if line.startswith("HKEY_"):
                    name = None
                fields = re.split(r"\s{4}", line.strip(), maxsplit=2)
                if len(fields) == 3 and fields[0] == "DisplayName":
                    name = fields[2]
                if len(fields) == 3 and fields[0] == "DisplayVersion" and name and name.startswith("Plexaro"):
                    found.append((name, fields[2]))
        return sorted(set(found))

    def folder(self, relative):
        """The files in a folder of drive C, or None when the folder is not there."""
        path = self.prefix.drive_c(relative)
        return sorted(os.listdir(path)) if os.path.isdir(path) else None

    def reg(self, *arguments):
        rc, out = self.prefix.run([WINE64, r"c:\windows\system32\reg.exe", *arguments], timeout=60)
        if rc != 0:
            raise Failure(f"reg {' '.join(arguments)}: {out}")


def registration(dll_path):
    """The values DllRegisterServer writes for a DLL at that path."""
    key = f"CLSID\\{CLSID}"
    return {(PROGID, "(Default)"): PROGID,
            (f"{PROGID}\\CLSID", "(Default)"): CLSID,
            (key, "(Default)"): PROGID,
            (f"{key}\\ProgID", "(Default)"): PROGID,
            (f"{key}\\InprocServer32", "(Default)"): dll_path,
            (f"{key}\\InprocServer32", "ThreadingModel"): "Apartment"}


def class_values(machine, arch):
    return {**machine.values(arch, PROGID), **machine.values(arch, f"CLSID\\{CLSID}")}


def expect_installed(machine, arch, version, dll_path=None, folder=None):
    """One file of that version, the registration for it in the view of the package's bitness,
    and a host of that bitness creating the module by its ProgID."""
    dll_path = dll_path or DLL_PATH[arch]
    folder = folder or FOLDER[arch]
    expect_equal(f"files in C:/{folder}", machine.folder(folder), ["Plexaro.dll"])
    expect_equal("the installed file's version resource", file_version(machine.prefix.drive_c(f"{folder}/Plexaro.dll")),
                 f"{version}.0")
    expect_equal(f"the {arch} view's registration", class_values(machine, arch), registration(dll_path))
    expect_equal(f"the {arch} view's installation folder", machine.values(arch, "Morvane\\Plexaro", "Software"),
                 {("Morvane\\Plexaro", "InstallDir"): dll_path[:-len("Plexaro.dll")]})
    expect_equal(f"a {arch} host creating {PROGID}", machine.create_by_progid(arch), IDENTITY)


def expect_gone(machine, arch, folder=None):
    folder = folder or FOLDER[arch]
    expect_equal(f"C:/{folder}", machine.folder(folder), None)
    expect_equal(f"the {arch} view's CLSID entries", machine.values(arch, f"CLSID\\{CLSID}"), {})
    expect_equal(f"the {arch} view's installation folder", machine.values(arch, "Morvane", "Software"), {})


# ---- the package tables, read back -------------------------------------------------------------

def check_tables(packages, arch, version):
    msi = packages[(arch, version)]
    tables = run(["msiinfo", "tables", msi])[1].split()
    # Nothing runs the DLL at install time: no self-registration, no custom action at all (and so
    # none calling a DLL, an executable or a script), no binary streams such actions would use.
    expect_equal("SelfReg rows", msi_table(msi, "SelfReg"), [])
    expect_equal("CustomAction rows", msi_table(msi, "CustomAction"), [])
    expect_equal("Binary rows", msi_table(msi, "Binary"), [])
    for table in ("InstallExecuteSequence", "InstallUISequence", "AdminExecuteSequence", "AdvtExecuteSequence"):
        actions = [row[0] for row in msi_table(msi, table)]
        for forbidden in ("SelfRegModules", "SelfUnregModules", "RegisterComPlus", "RegisterClassInfo",
                          "RegisterProgIdInfo", "RegisterTypeLibraries"):
            if forbidden in actions:
                raise Failure(f"{table} runs {forbidden}")
    for table in ("Class", "ProgId", "TypeLib", "Extension"):
        if table in tables:
            expect_equal(f"{table} rows", msi_table(msi, table), [])

    win64 = arch == "x64"
    key = f"Software\\Classes\\CLSID\\{CLSID}"
    registry = sorted((root, reg_key, name, value, component)
                      for _, root, reg_key, name, value, component in msi_table(msi, "Registry"))
    expect_equal("Registry rows (root 2: HKEY_LOCAL_MACHINE)", registry, sorted([
        ("2", key, "", PROGID, "Server"),
        ("2", f"{key}\\ProgID", "", PROGID, "Server"),
        ("2", f"{key}\\InprocServer32", "", "[#PlexaroDll]", "Server"),
        ("2", f"{key}\\InprocServer32", "ThreadingModel", "Apartment", "Server"),
        ("2", "Software\\Morvane\\Plexaro", "InstallDir", "[INSTALLDIR]", "Server"),
        ("2", f"Software\\Classes\\{PROGID}", "", PROGID, "ProgId"),
        ("2", f"Software\\Classes\\{PROGID}\\CLSID", "", CLSID, "ProgId"),
    ]))
    components = sorted((row[0], row[1], row[3]) for row in msi_table(msi, "Component"))
    # Attributes: 256 a 64-bit component, 4 a registry key path.
    expect_equal("Component rows (name, GUID, attributes)", components, sorted([
        ("Server", SERVER_COMPONENT[arch], "256" if win64 else "0"),
        ("ProgId", PROGID_COMPONENT, "260" if win64 else "4"),
    ]))
    files = [(row[0], row[2], row[4], row[5]) for row in msi_table(msi, "File")]
    expect_equal("File rows (id, name, version, language)", files, [("PlexaroDll", "Plexaro.dll", f"{version}.0", "2052")])
    directories = sorted(msi_table(msi, "Directory"))
    program_files = "ProgramFiles64Folder" if win64 else "ProgramFilesFolder"
    expect_equal("Directory rows", directories,
                 sorted([("TARGETDIR", "", "SourceDir"), (program_files, "TARGETDIR", "."),
                         ("INSTALLDIR", program_files, "Plexaro")]))
    properties = dict(msi_table(msi, "Property"))
    for name, value in (("ProductVersion", version), ("UpgradeCode", UPGRADE_CODE[arch]),
                        ("ProductName", PRODUCT_NAME[arch]), ("ALLUSERS", "1")):
        expect_equal(f"property {name}", properties.get(name), value)
    expect_equal("summary template", msi_summary(msi).get("Template"), "x64;1033" if win64 else "Intel;1033")
    expect_equal("LaunchCondition rows", msi_table(msi, "LaunchCondition"),
                 [("Installed OR NOT PLEXARO_NEWER_FOUND", REFUSAL[arch])])


# ---- the cases ---------------------------------------------------------------------------------

def case_tables(machine, current):
    for arch in ("x64", "x86"):
        for version in (current, OLD_VERSION):
            try:
                check_tables(machine.packages, arch, version)
            except Failure as failure:
                raise Failure(f"Plexaro-{version}-{arch}.msi: {failure}")


def case_older_x64_installs(machine, current):
    machine.install("x64", OLD_VERSION)
    expect_installed(machine, "x64", OLD_VERSION)
    expect_equal("a 32-bit host (no 32-bit server registered)", machine.create_by_progid("x86"), NOT_REGISTERED)
    expect_equal("the 32-bit view's CLSID entries", machine.values("x86", f"CLSID\\{CLSID}"), {})


def case_x64_upgrade(machine, current):
    machine.install("x64", current)
    expect_equal("installed products", machine.products(), [(PRODUCT_NAME["x64"], current)])
    expect_installed(machine, "x64", current)


def case_x64_downgrade_refused(machine, current):
    expect_equal(f"msiexec /i Plexaro-{OLD_VERSION}-x64.msi /qn over {current}: exit code",
                 machine.msiexec("x64", "/i", OLD_VERSION), INSTALL_FAILURE)
    # By hand the administrator is told why (1603: ERROR_INSTALL_FAILURE).
    expect_equal(f"installing Plexaro-{OLD_VERSION}-x64.msi by hand", machine.shown_installing("x64", OLD_VERSION),
                 f"box: {REFUSAL['x64']}\nresult: 1603\n")
    expect_equal("installed products", machine.products(), [(PRODUCT_NAME["x64"], current)])
    expect_installed(machine, "x64", current)


def case_x64_rebuilt_same_version(machine, current):
    # Another build of the same version is another product; it replaces the installed one.
    machine.install("x64", "rebuilt")
    expect_equal("installed products", machine.products(), [(PRODUCT_NAME["x64"], current)])
    expect_installed(machine, "x64", current)


def case_x86_beside_x64(machine, current):
    machine.install("x86", current)
    expect_equal("installed products", machine.products(),
                 sorted([(PRODUCT_NAME["x64"], current), (PRODUCT_NAME["x86"], current)]))
    expect_installed(machine, "x86", current)
    expect_installed(machine, "x64", current)


def case_x86_removed_x64_stays(machine, current):
    # A value an administrator added to the 32-bit class stays: uninstall removes what the
    # package wrote, nothing else.
    machine.reg("add", f"HKLM\\Software\\Classes\\CLSID\\{CLSID}", "/v", "AppID", "/d",
                "{00000000-0000-0000-0000-000000000001}", "/f", "/reg:32")
    machine.uninstall("x86", current)
    expect_equal("C:/" + FOLDER["x86"], machine.folder(FOLDER["x86"]), None)
    expect_equal("the 32-bit view's CLSID entries", machine.values("x86", f"CLSID\\{CLSID}"),
                 {(f"CLSID\\{CLSID}", "AppID"): "{00000000-0000-0000-0000-000000000001}"})
    expect_equal("a 32-bit host", machine.create_by_progid("x86"), NOT_REGISTERED)
    machine.reg("delete", f"HKLM\\Software\\Classes\\CLSID\\{CLSID}", "/f", "/reg:32")
    expect_equal("installed products", machine.products(), [(PRODUCT_NAME["x64"], current)])
    # The ProgID, which the 64-bit registration still uses, stays with it.
    expect_installed(machine, "x64", current)


def case_x86_upgrade_and_downgrade(machine, current):
    machine.install("x86", OLD_VERSION)
    expect_installed(machine, "x86", OLD_VERSION)
    machine.install("x86", current)
    expect_equal("installed products", machine.products(),
                 sorted([(PRODUCT_NAME["x64"], current), (PRODUCT_NAME["x86"], current)]))
    expect_installed(machine, "x86", current)
    expect_equal(f"msiexec /i Plexaro-{OLD_VERSION}-x86.msi /qn over {current}: exit code",
                 machine.msiexec("x86", "/i", OLD_VERSION), INSTALL_FAILURE)
    expect_equal(f"installing Plexaro-{OLD_VERSION}-x86.msi by hand", machine.shown_installing("x86", OLD_VERSION),
                 f"box: {REFUSAL['x86']}\nresult: 1603\n")
    expect_installed(machine, "x86", current)
    expect_installed(machine, "x64", current)


def case_x64_removed_x86_stays(machine, current):
    machine.uninstall("x64", current)
    expect_gone(machine, "x64")
    expect_equal("a 64-bit host", machine.create_by_progid("x64"), NOT_REGISTERED)
    expect_equal("installed products", machine.products(), [(PRODUCT_NAME["x86"], current)])
    expect_installed(machine, "x86", current)


def case_last_removed_leaves_nothing(machine, current):
    machine.uninstall("x86", current)
    expect_gone(machine, "x86")
    expect_equal("keys of ours left", machine.keys_of_ours(), [])
    expect_equal("installed products", machine.products(), [])
    for arch in ("x64", "x86"):
        expect_equal(f"a {arch} host", machine.create_by_progid(arch), NO_PROGID)


def case_installdir(machine, current):
    folder = "Apps/Plexaro Plug-in"
    dll = r"C:\Apps\Plexaro Plug-in\Plexaro.dll"
    machine.install("x64", OLD_VERSION, "INSTALLDIR=C:\\Apps\\Plexaro Plug-in\\")
    expect_equal("C:/" + FOLDER["x64"], machine.folder(FOLDER["x64"]), None)
    expect_installed(machine, "x64", OLD_VERSION, dll, folder)
    # The upgrade stays in the folder the administrator chose.
    machine.install("x64", current)
    expect_equal("C:/" + FOLDER["x64"], machine.folder(FOLDER["x64"]), None)
    expect_installed(machine, "x64", current, dll, folder)
    machine.uninstall("x64", current)
    expect_equal(f"C:/{folder}", machine.folder(folder), None)
    expect_equal("keys of ours left", machine.keys_of_ours(), [])
    expect_equal("installed products", machine.products(), [])


CASES = [
    ("PackageTablesRegisterByRegistryRowsAndRunNothing", case_tables),
    ("OlderX64PackageInstallsSilentlyAndA64BitHostCreatesTheModule", case_older_x64_installs),
    ("NewerX64PackageReplacesTheOlderInOneStep", case_x64_upgrade),
    ("OlderX64PackageOverTheNewerIsRefused", case_x64_downgrade_refused),
    ("RebuiltX64PackageOfTheSameVersionReplacesTheInstalledOne", case_x64_rebuilt_same_version),
    ("X86PackageInstallsBesideTheX64OneAndA32BitHostCreatesTheModule", case_x86_beside_x64),
    ("RemovingTheX86PackageKeepsTheX64RegistrationAndTheSharedProgId", case_x86_removed_x64_stays),
    ("X86PackageUpgradesAndRefusesADowngrade", case_x86_upgrade_and_downgrade),
    ("RemovingTheX64PackageKeepsTheX86RegistrationAndTheSharedProgId", case_x64_removed_x86_stays),
    ("RemovingTheLastPackageLeavesNoFileNoFolderAndNoKeyOfOurs", case_last_removed_leaves_nothing),
    ("InstallDirOnTheCommandLineHoldsForTheUpgradeAndTheRemoval", case_installdir),
]


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"^project\(Plexaro VERSION (\d+\.\d+\.\d+)", f.read(), re.M)
    return match.group(1)


def build_packages(work, build64, build86, current):
    packages = {}
    for version, folder, name in ((current, "bin", current), (OLD_VERSION, "previous", OLD_VERSION),
                                  (current, "bin", "rebuilt")):
        out = os.path.join(work, name)
        rc, text = run(["bash", os.path.join(ROOT, "scripts", "package"), "x64", "x86", "--version", version,
                        "--dll", f"x64={build64}/{folder}/Plexaro.dll", "--dll", f"x86={build86}/{folder}/Plexaro.dll",
                        "--out", out], timeout=300)
        if rc != 0:
            raise Failure(f"scripts/package --version {version}: exit code {rc}\n{text}")
        for arch in ("x64", "x86"):
            packages[(arch, name)] = os.path.join(out, f"Plexaro-{version}-{arch}.msi")
    return packages


def main():
    build64, build86 = (os.path.abspath(path) for path in sys.argv[1:3])
    report = sys.argv[3] if len(sys.argv) > 3 else None

    def count(line):
        print(line)
        if report:
            with open(os.path.join(report, "counts"), "a", encoding="utf-8") as out:
                out.write(line + "\n")

    missing = [tool for tool in ("wixl", "msiinfo", "msibuild") if not shutil.which(tool)]
    if missing:
        count(f"packages: SKIPPED, {' and '.join(missing)} not installed (scripts/setup installs wixl and msitools)")
        return 0

    current = project_version()
    work = os.path.join(build64, "packages")
    prefix = Prefix(os.path.join(work, "prefix"))
    passed = failed = 0
    try:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        packages = build_packages(work, build64, build86, current)
        # The hosts run from a folder without a Plexaro.dll beside them: the module they create
        # can only come from the registration.
        tools = {}
        for arch, build in (("x64", build64), ("x86", build86)):
            for name in ("checkhost", "msimessages"):
                tools[(arch, name)] = os.path.join(work, f"{name}-{arch}.exe")
                shutil.copy(os.path.join(build, "bin", f"{name}.exe"), tools[(arch, name)])
        prefix.create()
        machine = Machine(prefix, packages, tools)
        for name, case in CASES:
            try:
                case(machine, current)
                print(f"packages: PASS {name}", flush=True)
                passed += 1
            except Failure as failure:
                print(f"packages: FAIL {name}\n    {failure}", flush=True)
                failed += 1
                break
    except Failure as failure:
        print(f"packages: FAIL setting up\n    {failure}")
        failed += 1
    finally:
        if os.environ.get("PLEXARO_KEEP_PACKAGE_PREFIX") != "1":
            prefix.remove()
    not_run = len(CASES) - passed - failed if failed else 0
    count(f"packages: {passed} passed, {failed} failed" + (f", {not_run} not run after the failure" if not_run else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
