// The timeline and music sections of a document. LoadDocument hands section 13 of each document
// to LoadTimeline, which fills that document's TimelineBlock (owned by the player) with up to 32
// tracks of items laid end to end, each registered by second; the player's run asks
// LoadMusicSection for the demo document's music file name when sound is on. An item that breaks
// the document rules gets one console line naming the document, the track and the item, and stays
// in its row as an item that draws nothing, so the items after it keep their times. Main thread.
#pragma once

struct TimelineBlock;
class TiXmlDocument;
class TiXmlNode;

// Clears every track's item count, item ends and per-second index of `block`.
void TimelineBlockClear(TimelineBlock* block);

// Reads section 13 into `block`. The demo document's block is cleared first, and a progress frame
// is offered after each track; the loading document's block was cleared at start-up. A null
// section (the document ends before it) reads as a section without tracks.
void LoadTimeline(const TiXmlNode* section, TimelineBlock* block, bool demo);

// The music file name of section 14, the node after the timeline section: its "file" attribute,
// or null when it has none (no music, nothing said). A document without that node, or with a node
// that is not an element there, gets one console line and no music. The text belongs to the
// document.
const char* LoadMusicSection(const TiXmlDocument* document);
