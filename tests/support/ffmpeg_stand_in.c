/* A stand-in for ffmpeg in the Windows capture's whole runs (tools/test-windows.sh): qvcapture.exe
 * starts it as it starts ffmpeg, and the test reads what it was given and what it did. The same
 * source is built for Linux, so that the arguments the Linux capture gives can be compared with the
 * Windows capture's.
 *
 * Every run appends to the file QV_STAND_IN_LOG (when set) a line "run MODE" and then each of its
 * arguments on a line of its own, indented by two spaces, and flushes that at once. What it does
 * then is chosen by QV_STAND_IN:
 *   (unset) or "work"  reads each input as ffmpeg would and writes its last argument (without
 *                      ffmpeg's "file:" prefix): for "-i pipe:0" a line "pipe:0: N bytes" after
 *                      reading its standard input to the end; for a WAV input a line with its
 *                      size; any other input copied whole. Ends with status 0.
 *   "gate"             as "work", but first waits until the file QV_STAND_IN_GATE exists.
 *   "fail"             reads nothing, writes four lines to its standard error, ends with status 1.
 *   "deaf"             reads nothing and never ends; once bytes wait on its standard input, it
 *                      appends "fed" to the log.
 *   "drain"            reads its standard input to the end and never ends; it appends "fed" to the
 *                      log once it has read some.
 *   "wrapper"          starts a copy of itself in the mode QV_STAND_IN_CHILD (default "deaf"),
 *                      which inherits its standard streams, as a script wrapped around ffmpeg
 *                      would, and waits for it without end.
 *   "hold"             not an ffmpeg: opens each of its arguments, on Windows without sharing it
 *                      (as a player or an editor may hold a video), then appends "held" to the
 *                      log and never ends.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

static const char* Mode(void) {
  const char* mode = getenv("QV_STAND_IN");
  return mode && *mode ? mode : "work";
}

static void LogRun(const char* mode, int argc, char** argv) {
  const char* path = getenv("QV_STAND_IN_LOG");
  if (!path || !*path) return;
  FILE* log = fopen(path, "ab");
  if (!log) return;
  fprintf(log, "run %s\n", mode);
  for (int i = 1; i < argc; ++i) fprintf(log, "  %s\n", argv[i]);
  fclose(log);
}

/* Appends a line to the log, when there is one. */
static void LogLine(const char* line) {
  const char* path = getenv("QV_STAND_IN_LOG");
  FILE* log = path && *path ? fopen(path, "ab") : NULL;
  if (!log) return;
  fprintf(log, "%s\n", line);
  fclose(log);
}

static void SleepForever(void) {
  for (;;) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    pause();
#endif
  }
}

static int FileExists(const char* path) {
#ifdef _WIN32
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat status;
  return stat(path, &status) == 0;
#endif
}

static void SleepMs(int ms) {
#ifdef _WIN32
  Sleep((DWORD)ms);
#else
  usleep((useconds_t)ms * 1000);
#endif
}

/* Reads its standard input to the end; the byte count. With `fedLine`, appends "fed" to the log
 * after the first bytes. */
static unsigned long long Drain(int fedLine) {
  static char buffer[1 << 16];
  unsigned long long total = 0;
#ifdef _WIN32
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, NULL) && got > 0) {
#else
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) {
#endif
    if (fedLine && total == 0) LogLine("fed");
    total += got;
  }
  return total;
}

/* Waits, reading nothing, until bytes wait on its standard input. */
static void AwaitInput(void) {
#ifdef _WIN32
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD waiting = 0;
  while (PeekNamedPipe(input, NULL, 0, NULL, &waiting, NULL) && waiting == 0) SleepMs(20);
#else
  struct pollfd ready = {0, POLLIN, 0};
  while (poll(&ready, 1, -1) < 0) {
  }
#endif
}

static const char* WithoutProtocol(const char* name) {
  return strncmp(name, "file:", 5) == 0 ? name + 5 : name;
}

static int EndsWith(const char* text, const char* tail) {
  size_t length = strlen(text), tailLength = strlen(tail);
  return length >= tailLength && strcmp(text + length - tailLength, tail) == 0;
}

static int Work(int argc, char** argv) {
  if (argc < 2) return 1;
  FILE* out = fopen(WithoutProtocol(argv[argc - 1]), "wb");
  if (!out) {
    fprintf(stderr, "stand-in: cannot write %s\n", argv[argc - 1]);
    return 1;
  }
  for (int i = 1; i + 1 < argc - 1; ++i) {
    if (strcmp(argv[i], "-i") != 0) continue;
    const char* input = argv[++i];
    if (strcmp(input, "pipe:0") == 0) {
      fprintf(out, "pipe:0: %llu bytes\n", Drain(0));
      continue;
    }
    FILE* in = fopen(WithoutProtocol(input), "rb");
    if (!in) {
      fprintf(stderr, "stand-in: cannot read %s\n", input);
      fclose(out);
      return 1;
    }
    char buffer[1 << 14];
    size_t got;
    unsigned long long total = 0;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
      total += got;
      if (!EndsWith(input, ".wav")) fwrite(buffer, 1, got, out);
    }
    fclose(in);
    if (EndsWith(input, ".wav")) fprintf(out, "%s: %llu bytes\n", input, total);
  }
  return fclose(out) == 0 ? 0 : 1;
}

/* Starts a copy of this program in the mode QV_STAND_IN_CHILD with the same arguments. */
static int StartChild(int argc, char** argv) {
  const char* childMode = getenv("QV_STAND_IN_CHILD");
  if (!childMode || !*childMode) childMode = "deaf";
#ifdef _WIN32
  (void)argc;
  (void)argv;
  char self[MAX_PATH + 1];
  DWORD length = GetModuleFileNameA(NULL, self, sizeof self);
  if (length == 0 || length >= sizeof self) return 0;
  SetEnvironmentVariableA("QV_STAND_IN", childMode);
  /* The child's own command line: this one, as given, which starts with the program's name. */
  char* line = _strdup(GetCommandLineA());
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info;
  if (!CreateProcessA(self, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &info)) return 0;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 1;
#else
  pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    setenv("QV_STAND_IN", childMode, 1);
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  (void)argc;
  return 1;
#endif
}

/* Opens each of the files named, on Windows so that no other process may open, rename or remove
 * it while this one runs. */
static int Hold(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
#ifdef _WIN32
    HANDLE file = CreateFileA(argv[i], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
#else
    if (!fopen(argv[i], "rb")) {
#endif
      fprintf(stderr, "stand-in: cannot hold %s\n", argv[i]);
      return 0;
    }
  }
  LogLine("held");
  return 1;
}

int main(int argc, char** argv) {
  const char* mode = Mode();
  LogRun(mode, argc, argv);
  if (strcmp(mode, "work") == 0) return Work(argc, argv);
  if (strcmp(mode, "gate") == 0) {
    const char* gate = getenv("QV_STAND_IN_GATE");
    while (gate && !FileExists(gate)) SleepMs(20);
    return Work(argc, argv);
  }
  if (strcmp(mode, "fail") == 0) {
    fputs(
        "stand-in: opening the encoder\n"
        "stand-in: [libx264] broken settings\n"
        "stand-in: Error while opening encoder\n"
        "stand-in: Conversion failed!\n",
        stderr);
    return 1;
  }
  if (strcmp(mode, "drain") == 0) Drain(1);
  if (strcmp(mode, "deaf") == 0) {
    AwaitInput();
    LogLine("fed");
  }
  if (strcmp(mode, "wrapper") == 0 && !StartChild(argc, argv)) {
    fputs("stand-in: cannot start its child\n", stderr);
    return 1;
  }
  if (strcmp(mode, "hold") == 0 && !Hold(argc, argv)) return 1;
  if (strcmp(mode, "drain") == 0 || strcmp(mode, "deaf") == 0 || strcmp(mode, "wrapper") == 0 ||
      strcmp(mode, "hold") == 0) {
    SleepForever();
  }
  fprintf(stderr, "stand-in: unknown mode %s\n", mode);
  return 2;
}
