// One run of the player, phase by phase: banner, launcher, package search, OpenGL start-up,
// documents, music, and the end of the run. main calls PlayerRunMain once; each phase function
// reads and fills the PlayerRun record and returns either kRunGoesOn or the ending it met, and
// PlayerRunEnd is the one place where a run ends: it writes the ending's last lines, releases
// what the run holds and gives the exit status. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/gl_caps.h"
#include "engine/records.h"
#include "player/launcher.h"

class TiXmlDocument;
struct TimelineBlock;

// The number the banner "Quorvel Engine v0.%d" shows.
constexpr int kEngineVersion = 257;

// The state of a run, filled phase by phase.
struct PlayerRun {
  char caption[64];  // the banner without its line end: the windows' title
  GlCaps glCaps;
  GlCaps loadingGlCaps;  // for the progress frames of the loading document
  TextureFormatTable textureFormats;
  LaunchOptions options;
  uint32_t width;
  uint32_t height;
  float aspect;
  FILE* packageFile;  // open from the package search until the run ends
  // The two documents, built before the launcher and released when the run ends; their trees
  // hold the attribute texts the run keeps (the music file's name).
  TiXmlDocument* loadingDocument;
  TiXmlDocument* demoDocument;
  // One timeline block per document (malloc'd). The loading block is cleared at start-up and
  // freed before playback; the demo block is cleared by its document's timeline section.
  TimelineBlock* loadingBlock;
  TimelineBlock* demoBlock;
  // Each pool is made when its section is reached; a pool never made is null.
  DocumentPools loadingPools;
  DocumentPools demoPools;
  bool loadingDocumentFound;
  const char* musicFileName;  // the demo document's music file; null: no music
  uint32_t frameCount;        // playback frames in which a scene was drawn
};

// What a phase leads to: the next phase, or one of the ways a run ends.
enum RunEnding {
  kRunGoesOn,
  kRunLauncherFailed,  // a launcher bitmap or window could not be made: status 1
  kRunLauncherClosed,  // the launcher window was closed ("Bye!" already written): status 0
  kRunNoPackage,       // no entry ending in "dpk", or it cannot be read: status 1
  kRunOutOfMemory,     // the cosine table or a timeline block could not be allocated: status 1
  kRunNoGlWindow,      // the OpenGL window could not be created (SDL already shut): status 0
  kRunNoGlCaps,        // the capability report could not be made: status 1
  kRunNoDemoDocument,  // no "demo.xmlz", or one that does not inflate or parse: status 1
  kRunAudioFailed,     // the audio device could not be opened: status 1
  kRunDemoEnded,  // a playback frame drew no scene: the benchmark line, "Bye!", SDL shut, status 0
  kRunEscaped,    // Escape was held during playback: "Bye!", SDL shut, status 0
};

// Start-up: the log, the console sink, the banner and caption, the two documents and their
// timeline blocks, the capability defaults.
RunEnding RunStartUp(PlayerRun* run);
// The launcher window: fills the options, the window size and the aspect ratio.
RunEnding RunLauncherPhase(PlayerRun* run);
// Opens the first entry of the current directory whose name ends in "dpk".
RunEnding FindPackage(PlayerRun* run);
// "Starting the demo." and the cosine table.
RunEnding RunEngineStartUp(PlayerRun* run);
// The OpenGL window, the capability report, the texture formats and the fixed state.
RunEnding RunGlStartUp(PlayerRun* run, int argc, char** argv);
// The documents of the package: the loading document without progress frames, then the demo
// document with them, then (sound on) the demo document's music file name.
RunEnding RunDocuments(PlayerRun* run);
// The music, or the clock without it.
RunEnding RunMusic(PlayerRun* run);
// Frees the loading document's timeline block and, when the document was found, its scene, curve,
// material and light pools; its other pools and what they made live until the process ends.
void ReleaseLoadingDocument(PlayerRun* run);
// How a run destroys each pool it releases, the loading document's and at the end the demo
// document's: IdPoolDestroy, unless a test program records which pools go and when.
extern void (*runPoolDestroy)(IdPool* pool);
// Plays the demo document until a frame draws no scene or Escape is held. A window closed during
// playback ends the process from inside, with status 0 and no further line.
RunEnding RunPlayback(PlayerRun* run);

// Ends the run the way `ending` asks and returns its exit status.
int PlayerRunEnd(PlayerRun* run, RunEnding ending);

// Runs every phase in order and returns the exit status.
int PlayerRunMain(int argc, char** argv);
