// korvalin-launch.exe: starts the game with korvalin.dll loaded into it.
//
//   korvalin-launch.exe [game.exe [arguments...]]
//
// The game is, in this order: the program named on the command line (relative
// to the current folder, the remaining arguments passed on to it); the one
// that korvalin-launch.ini beside the launcher names with `game=` (relative to
// the launcher's folder, with `args=` appended to its command line); the only
// .exe beside the launcher whose name does not start with "korvalin-".
//
// The game is started suspended in its own folder, korvalin.dll (beside the
// launcher) is loaded into it by a thread that runs LoadLibraryA in the game's
// process, and only when that thread has ended with a module handle is the
// game's main thread let go: the plug-in's attach sequence has then run before
// any of the game's own start-up code. The launcher waits for the game and
// ends with the game's exit code. Its own failures are reported on standard
// error as one "korvalin-launch: ..." line, with the exit codes of
// src/launch/launch_plan.h; a game that was already started is then ended.
// Started with a console of its own (a double-click), the launcher also says
// what to do and waits for a key before it ends, so that the console's
// window does not close before the player has read it.
//
//   korvalin-launch.exe --version   prints the version
//   korvalin-launch.exe --help      prints the usage
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "launch/launch_plan.h"

namespace {

// How long the loading thread may take (the plug-in's attach sequence runs
// on it) before the launch counts as failed.
constexpr DWORD kInjectTimeoutMs = 120000;

// What a player can do about each failure.
const char* WhatToDo(LaunchExit code) {
  switch (code) {
    case LaunchExit::Usage:
      return "Put korvalin-launch.exe in the game's folder, or name the game's program with game= "
             "in korvalin-launch.ini beside it.";
    case LaunchExit::GameMissing:
      return "Check the game's program named with game= in korvalin-launch.ini (or on the command "
             "line), or put korvalin-launch.exe in the game's folder.";
    case LaunchExit::NotWin32:
      return "Name the game's own program (the one its shortcut starts) with game= in "
             "korvalin-launch.ini, and use korvalin.dll from the korvalin package.";
    case LaunchExit::DllMissing:
      return "Put korvalin.dll from the korvalin package back beside korvalin-launch.exe. If an "
             "antivirus program took it, restore it from the quarantine and allow it.";
    case LaunchExit::StartFailed:
      return "Check that the game starts without korvalin, then start korvalin-launch.exe again.";
    case LaunchExit::InjectFailed:
      return "Switch the log on in korvalin\\korvalin.xml and look at korvalin\\log.txt; an "
             "antivirus program may block korvalin-launch.exe: allow it.";
  }
  return "";
}

// Whether the player would see nothing of a failure: the launcher has a
// console of its own (no other program shared it when the launcher started,
// as after a double-click) and writes its errors there. Taken first thing in
// main, before any other program can attach to the console.
bool consoleClosesOnExit = false;

bool ConsoleClosesOnExit() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1 &&
         GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
}

// Waits for a key pressed in the console; keys pressed before the message
// was shown do not count.
void WaitForKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return;
  INPUT_RECORD record;
  DWORD got = 0;
  while (ReadConsoleInputA(input, &record, 1, &got)) {
    if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
}

[[noreturn]] void Die(LaunchExit code, const std::string& message) {
  std::string line = "korvalin-launch: " + message + "\n";
  // The console would close with the launcher: the reason and what to do
  // stay on it until the player presses a key.
  if (consoleClosesOnExit) {
    line += std::string("\nWhat to do: ") + WhatToDo(code) + "\n\nPress a key to close this window.\n";
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  if (consoleClosesOnExit) WaitForKey();
  ExitProcess(static_cast<UINT>(code));
}

std::string SystemMessage(DWORD error) {
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof(text), nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = 0;
  std::string s = "error " + std::to_string(error);
  if (n > 0) s += ": " + std::string(text, n);
  return s;
}

std::string ModulePath() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) Die(LaunchExit::Usage, "cannot find the launcher's own path: " +
                                      SystemMessage(GetLastError()));
    if (n < path.size()) return std::string(path.data(), n);
    path.resize(path.size() * 2);
  }
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FullPath(const std::string& path) {
  DWORD n = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::vector<char> full(n + 1);
  DWORD got = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (got == 0 || got >= full.size()) return path;
  return std::string(full.data(), got);
}

bool IsRelative(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return false;          // C:..., C:\...
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return false;  // \..., \\server
  return true;
}

// 0: no such file; 1: a file; 2: a folder.
int PathState(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
}

bool ReadFileText(const std::string& path, std::string* text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  text->clear();
  char buf[4096];
  DWORD n = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buf, sizeof(buf), &n, nullptr) != 0) && n > 0) {
    text->append(buf, n);
    if (text->size() > (1u << 20)) {  // a settings file is a few lines
      ok = false;
      break;
    }
  }
  CloseHandle(file);
  return ok;
}

// The header of a program file; `what` names it in messages.
ProgramHeader CheckProgramFile(const std::string& path, const std::string& what, LaunchExit missingCode) {
  int state = PathState(path);
  if (state == 0) Die(missingCode, what + " \"" + path + "\" does not exist");
  if (state == 2) Die(missingCode, what + " \"" + path + "\" is a folder, not a program");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Die(missingCode, "cannot read " + what + " \"" + path + "\": " + SystemMessage(GetLastError()));
  }
  uint8_t bytes[4096];
  DWORD got = 0;
  BOOL ok = ReadFile(file, bytes, sizeof(bytes), &got, nullptr);
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) Die(missingCode, "cannot read " + what + " \"" + path + "\": " + SystemMessage(error));
  return ReadProgramHeader(bytes, got);
}

std::string Describe(const ProgramHeader& header) {
  if (header.kind == ProgramKind::NotWindows) return "not a Windows program";
  char text[96];
  const char* name = header.machine == 0x8664   ? " (x86-64, a 64-bit program)"
                     : header.machine == 0xAA64 ? " (ARM64)"
                     : header.machine == 0x14C  ? " (i386 with a 64-bit header)"
                                                : "";
  std::snprintf(text, sizeof(text), "a Windows program for machine %04X%s",
                static_cast<unsigned>(header.machine), name);
  return text;
}

struct Game {
  std::string program;  // full path
  std::vector<std::string> arguments;
  std::string extra;    // the settings file's args, as written
};

Game ChooseGame(int argc, char** argv, const std::string& launcherPath) {
  const std::string folder = FolderOf(launcherPath);
  Game game;
  if (argc > 1) {
    std::string first = argv[1];
    if (first == "--version") {
      std::printf("korvalin-launch " KORVALIN_VERSION "\n");
      std::fflush(stdout);
      ExitProcess(0);
    }
    if (first == "--help" || first == "-h" || first == "/?") {
      std::printf(
          "korvalin-launch " KORVALIN_VERSION "\n"
          "usage: korvalin-launch.exe [game.exe [arguments...]] | --version | --help\n"
          "Starts the game with korvalin.dll (beside this program) loaded into it.\n"
          "Without arguments the game is the one named by game= in %s beside this\n"
          "program (with args= added to its command line), else the only .exe here.\n",
          kLaunchSettingsName);
      std::fflush(stdout);
      ExitProcess(0);
    }
    game.program = FullPath(first);
    for (int i = 2; i < argc; ++i) game.arguments.push_back(argv[i]);
    return game;
  }

  const std::string settingsPath = folder + "\\" + kLaunchSettingsName;
  if (PathState(settingsPath) == 1) {
    std::string text;
    if (!ReadFileText(settingsPath, &text)) {
      Die(LaunchExit::Usage, "cannot read " + settingsPath + ": " + SystemMessage(GetLastError()));
    }
    LaunchSettings settings;
    std::string error;
    if (!ParseLaunchSettings(text, &settings, &error)) Die(LaunchExit::Usage, settingsPath + ": " + error);
    game.extra = settings.args;
    if (!settings.game.empty()) {
      game.program =
          FullPath(IsRelative(settings.game) ? folder + "\\" + settings.game : settings.game);
      return game;
    }
  }

  // The only program beside the launcher; korvalin's own tools do not count.
  std::vector<std::string> found;
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + "\\*.exe").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = data.cFileName;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (!EndsWithNoCase(name, ".exe")) continue;
      if (StartsWithNoCase(name, "korvalin-")) continue;
      if (lstrcmpiA(name.c_str(), NameOf(launcherPath).c_str()) == 0) continue;
      found.push_back(name);
    } while (FindNextFileA(search, &data));
    FindClose(search);
  }
  if (found.size() == 1) {
    game.program = folder + "\\" + found[0];
    return game;
  }
  std::string how = "name it on the command line or with game= in " + settingsPath;
  if (found.empty()) Die(LaunchExit::Usage, "no game program found beside the launcher; " + how);
  std::string names;
  for (const std::string& n : found) names += (names.empty() ? "" : ", ") + n;
  Die(LaunchExit::Usage, "more than one program beside the launcher (" + names + "); " + how);
}

// The address of LoadLibraryA in the game. kernel32.dll is mapped at the same
// address in every process of a session, so the launcher's own is the game's.
LPTHREAD_START_ROUTINE LoadLibraryAddress() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "LoadLibraryA")));
}

// Loads `dll` into the suspended process; an empty answer means it is loaded.
std::string LoadInto(HANDLE process, const std::string& dll) {
  LPTHREAD_START_ROUTINE load = LoadLibraryAddress();
  if (load == nullptr) return "LoadLibraryA not found: " + SystemMessage(GetLastError());
  const SIZE_T size = dll.size() + 1;
  void* remote = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (remote == nullptr) return "no memory for the path in the game: " + SystemMessage(GetLastError());
  std::string failure;
  SIZE_T written = 0;
  if (!WriteProcessMemory(process, remote, dll.c_str(), size, &written) || written != size) {
    failure = "cannot write the path into the game: " + SystemMessage(GetLastError());
  } else {
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, load, remote, 0, nullptr);
    if (thread == nullptr) {
      failure = "cannot start the loading thread in the game: " + SystemMessage(GetLastError());
    } else {
      DWORD waited = WaitForSingleObject(thread, kInjectTimeoutMs);
      DWORD module = 0;
      if (waited != WAIT_OBJECT_0) {
        failure = waited == WAIT_TIMEOUT ? "the loading thread did not end within " +
                                               std::to_string(kInjectTimeoutMs / 1000) + " s"
                                         : "cannot wait for the loading thread: " +
                                               SystemMessage(GetLastError());
      } else if (!GetExitCodeThread(thread, &module)) {
        failure = "cannot read the loading thread's result: " + SystemMessage(GetLastError());
      } else if (module == 0) {
        // The thread's exit code is LoadLibraryA's answer: the module handle
        // (its low 32 bits), 0 when the library could not be loaded.
        failure = "LoadLibraryA in the game answered no module";
      }
      CloseHandle(thread);
    }
  }
  // After a failure the game is ended, and the path's memory with it; a
  // loading thread that is still running may yet read it.
  if (failure.empty()) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  return failure;
}

}  // namespace

int main(int argc, char** argv) {
  consoleClosesOnExit = ConsoleClosesOnExit();
  const std::string launcherPath = ModulePath();
  Game game = ChooseGame(argc, argv, launcherPath);

  ProgramHeader header = CheckProgramFile(game.program, "the game program", LaunchExit::GameMissing);
  if (header.kind != ProgramKind::Windows32 || header.isDll) {
    Die(LaunchExit::NotWin32, "\"" + game.program + "\" is not a 32-bit Windows program: it is " +
                             (header.isDll && header.kind == ProgramKind::Windows32
                                  ? std::string("a library (DLL)")
                                  : Describe(header)));
  }

  const std::string dll = FolderOf(launcherPath) + "\\korvalin.dll";
  if (PathState(dll) != 1) Die(LaunchExit::DllMissing, "korvalin.dll is missing: expected at " + dll);
  ProgramHeader dllHeader = CheckProgramFile(dll, "korvalin.dll", LaunchExit::DllMissing);
  if (dllHeader.kind != ProgramKind::Windows32 || !dllHeader.isDll) {
    Die(LaunchExit::NotWin32, "korvalin.dll is not a 32-bit Windows library (" + dll + "): it is " +
                             (dllHeader.kind == ProgramKind::Windows32 ? std::string("a program")
                                                                        : Describe(dllHeader)));
  }

  std::string commandLine = BuildCommandLine(game.program, game.arguments, game.extra);
  std::vector<char> writable(commandLine.begin(), commandLine.end());
  writable.push_back('\0');
  const std::string gameFolder = FolderOf(game.program);

  // Started from the desktop, the launcher gets a console window of its own;
  // once a windowed game runs, that window is given up rather than left open
  // and empty for as long as the game runs.
  DWORD consoleProcesses[2];
  bool ownConsole = GetConsoleProcessList(consoleProcesses, 2) == 1;

  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // The game inherits the launcher's standard handles and console.
  if (!CreateProcessA(game.program.c_str(), writable.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED, nullptr, gameFolder.c_str(), &startup, &process)) {
    Die(LaunchExit::StartFailed, "cannot start \"" + game.program + "\": " +
                                SystemMessage(GetLastError()));
  }

  std::string failure = LoadInto(process.hProcess, dll);
  if (!failure.empty()) {
    TerminateProcess(process.hProcess, static_cast<UINT>(LaunchExit::InjectFailed));
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    Die(LaunchExit::InjectFailed, "korvalin.dll could not be loaded into the game, which was ended: " +
                                 failure);
  }
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    DWORD error = GetLastError();
    TerminateProcess(process.hProcess, static_cast<UINT>(LaunchExit::StartFailed));
    WaitForSingleObject(process.hProcess, 10000);
    Die(LaunchExit::StartFailed, "cannot resume the game: " + SystemMessage(error));
  }
  CloseHandle(process.hThread);
  if (ownConsole && header.subsystem == 2) FreeConsole();

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.hProcess, &exitCode)) exitCode = 0;
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
