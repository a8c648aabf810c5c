// The thumbnail cache: one small file per source image under the per-user cache root, named by
// the MD5 digest of the source path, holding both thumbnails and the source's size and depth.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/browse/BrowseModule.h"

namespace browse {

// The source path's UTF-16 code units when it may have a cache file: it converts to UTF-16 and
// back unchanged and needs at most 259 units.
bool CachePathUnits(const QString& source, std::u16string* units);
// The cache file of a source ("<root><2 hex>/<30 hex>"); false when the source has none.
bool ThumbnailCachePath(const QString& cacheRoot, const QString& source, CacheVolumeTest& volumes, QString* out);

// Loads the item's thumbnails from its cache file (thumbnail thread, under the lock); a damaged
// or stale file is deleted.
bool ReadThumbnailCache(BrowseModule& module, BrowseItem& item);
// Stores fresh thumbnails into the item and, when both exist, into the cache file.
bool WriteThumbnailCache(BrowseModule& module, BrowseItem& item, ThumbnailMaker::Result& made);

// Deletes one cache file whose source is gone or which is too short to name one.
void CheckCacheFile(const QString& path);
// One clean-up visit: a random bucket, every file in it checked. Returns the bucket number.
int CacheGarbageVisit(BrowseModule& module);
// Deletes every cache file; the bucket folders stay.
void ClearThumbnailCache(const QString& cacheRoot);

}  // namespace browse
