// The measurement block: one buffer that stores a layer set (in .msm files and inside the
// program's image files), read in all 22 versions and written in the last; and the clipboard
// form of copied objects. Every read is bounded by the data; a damaged block leaves a clear
// message and either the set as it was (bad magic, digest or size) or an empty set.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

class CLayer;
class CLayerSet;
class Mobj;

constexpr int kBlockVersion = 22;
constexpr size_t kBlockHeaderSize = 36;

// Bytes of the block: the header with the set's name, and with `withLayers` every layer.
uint64_t BlockSize(const CLayerSet& set, bool withLayers);
// Writes the block into exactly BlockSize bytes; false when an object cannot write itself.
bool WriteBlock(const CLayerSet& set, uint8_t* buffer, uint64_t size, bool withLayers);
std::vector<uint8_t> WriteBlock(const CLayerSet& set, bool withLayers);
// The version a magic names (1..22), 0 for none.
int BlockVersionOfMagic(const uint8_t magic[16]);
// The magic of a version (test blocks of old versions are made with it).
void BlockMagic(int version, uint8_t out[16]);
// Stamps size and digest into a block whose body is written (old-version test blocks too).
void SealBlock(uint8_t* block, uint64_t size, int version);

// Replaces the set's content by the block's; false after telling the user why. Records and
// groups it cannot take are dropped and the rest loads; `tellDropped` says so to the user.
bool ReadBlock(CLayerSet& set, const uint8_t* data, size_t size, bool tellDropped = true);
// One block from the stream's position.
bool ReadBlockFromFile(CLayerSet& set, FILE* file);

// The clipboard form of objects of one layer (its groups whose first member is among them).
QByteArray ClipboardPayload(const CLayer& layer, const std::vector<Mobj*>& objects);
// Objects and groups of a payload appended to the layer and selected; the count pasted.
int PastePayload(CLayer& layer, const QByteArray& payload);
// Through the system clipboard under the module's type.
void CopyObjectsToClipboard(const CLayer& layer, const std::vector<Mobj*>& objects);
int PasteFromClipboard(CLayer& layer);
bool ClipboardHasMeasureObjects();
