// A folder of the site as a zip archive, written while it is made: each
// block goes to the sink as soon as the archive library fills it, so no
// temporary file is made and memory stays flat whatever the folder holds
// (only the archive's closing directory grows, by one record per entry).
//
// The archive holds what the site would serve below the folder: hidden
// names and ".php" scripts are left out exactly as the route leaves them
// out (IsListedName, IsScriptPath on the real path); symbolic links are
// followed as the site follows them, but only to what lies inside the
// site folder or the archived folder (a link leading elsewhere, or back up
// to a folder being archived, is left out); pipes, sockets and devices are
// left out. Entries are named in UTF-8 (the zip's UTF-8 flag set), below a
// folder named like the archived one, in byte order of their names; the
// files are stored (photos, videos and archives, which fill most shared
// folders, compress no further), with zip64 records where sizes or
// offsets pass 4 GiB.
//
// Any thread; several archives may be written at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/Exception.h"
#include "core/Text.h"

namespace site {

class SiteFolder;
struct SiteTarget;

// The archive could not be made (a failure of the archive library), or
// writing it was stopped.
VELANOX_DECLARE_EXCEPTION(FolderArchiveError, Exception);

// The query that asks a folder for its archive: "/docs/?zip". A query is
// never part of a file's name, so it names no file of the folder, and it
// leaves the folder's own address, and the links inside it, unchanged.
inline constexpr StringView kArchiveQuery = u"zip";
// The archive's media type.
inline constexpr StringView kArchiveContentType = u"application/zip";
// Bytes handed to the sink at once (the archive's last block may be
// shorter), and bytes read from a file at once.
inline constexpr size_t kArchiveBlockSize = 65536;

// Receives the archive's bytes in order. May raise (the client has gone):
// the writing ends there and the exception passes on unchanged.
using ArchiveSink = std::function<void(const uint8_t* data, size_t length)>;
// Asked between blocks: true stops the writing (FolderArchiveError).
using ArchiveStop = std::function<bool()>;

// Writes the archive of `folder` (a folder of `site` as the route opened
// it; its descriptor is left open) into `sink`. Files that cannot be
// opened are left out; a file that shrinks while it is read ends the
// archive with FolderArchiveError, one that grows goes in at the size it
// had when it was opened.
void WriteFolderArchive(const SiteFolder& site, const SiteTarget& folder, const ArchiveSink& sink,
                        const ArchiveStop& stop = {});

// The archive's file name for the folder `folderDocument` ("/a/docs" gives
// "docs.zip").
String ArchiveFileName(StringView folderDocument);
// The Content-Disposition of a download named `fileName`: "attachment",
// an ASCII "filename" (other characters, quotes and backslashes as "_")
// and the exact UTF-8 name as "filename*" (RFC 6266).
String AttachmentDisposition(StringView fileName);

}  // namespace site
