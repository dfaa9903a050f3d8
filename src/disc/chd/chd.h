// Our own reader of CHD ("MComprHD") version 5 files, the compressed disc images users make with
// chdman. It reads what CD images contain: uncompressed and compressed hunk maps, hunks copied from
// other hunks, the CD codecs cdzl, cdlz, cdfl and cdzs (and plain zlib, lzma and zstd hunks), and
// the metadata entries. It refuses images it cannot read (other versions, images that need a parent)
// with an error of its own. Malformed input is an error, never a crash or a read out of bounds.
//
// The calls keep the names and the error numbers the disc code has always used for CHD access.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

typedef enum chd_error {
    CHDERR_NONE = 0,
    CHDERR_NO_INTERFACE = 1,
    CHDERR_OUT_OF_MEMORY = 2,
    CHDERR_INVALID_FILE = 3,
    CHDERR_INVALID_PARAMETER = 4,
    CHDERR_INVALID_DATA = 5,
    CHDERR_FILE_NOT_FOUND = 6,
    CHDERR_REQUIRES_PARENT = 7,
    CHDERR_FILE_NOT_WRITEABLE = 8,
    CHDERR_READ_ERROR = 9,
    CHDERR_WRITE_ERROR = 10,
    CHDERR_CODEC_ERROR = 11,
    CHDERR_INVALID_PARENT = 12,
    CHDERR_HUNK_OUT_OF_RANGE = 13,
    CHDERR_DECOMPRESSION_ERROR = 14,
    CHDERR_COMPRESSION_ERROR = 15,
    CHDERR_CANT_CREATE_FILE = 16,
    CHDERR_CANT_VERIFY = 17,
    CHDERR_NOT_SUPPORTED = 18,
    CHDERR_METADATA_NOT_FOUND = 19,
    CHDERR_INVALID_METADATA_SIZE = 20,
    CHDERR_UNSUPPORTED_VERSION = 21,
    CHDERR_VERIFY_INCOMPLETE = 22,
    CHDERR_INVALID_METADATA = 23,
    CHDERR_INVALID_STATE = 24,
    CHDERR_OPERATION_PENDING = 25,
    CHDERR_NO_ASYNC_OPERATION = 26,
    CHDERR_UNSUPPORTED_FORMAT = 27
} chd_error;

#define CHD_OPEN_READ 1
#define CHD_HEADER_VERSION 5
#define CHD_V5_HEADER_SIZE 124

#define CHD_MAKE_TAG(a, b, c, d) \
    ((uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d)))

// CD track descriptions, one metadata entry per track.
#define CDROM_TRACK_METADATA_TAG CHD_MAKE_TAG('C', 'H', 'T', 'R')
#define CDROM_TRACK_METADATA2_TAG CHD_MAKE_TAG('C', 'H', 'T', '2')
#define CHDMETATAG_WILDCARD 0u

// Codec identifiers of the header's four compressor slots.
#define CHD_CODEC_NONE 0u
#define CHD_CODEC_ZLIB CHD_MAKE_TAG('z', 'l', 'i', 'b')
#define CHD_CODEC_LZMA CHD_MAKE_TAG('l', 'z', 'm', 'a')
#define CHD_CODEC_ZSTD CHD_MAKE_TAG('z', 's', 't', 'd')
#define CHD_CODEC_CD_ZLIB CHD_MAKE_TAG('c', 'd', 'z', 'l')
#define CHD_CODEC_CD_LZMA CHD_MAKE_TAG('c', 'd', 'l', 'z')
#define CHD_CODEC_CD_FLAC CHD_MAKE_TAG('c', 'd', 'f', 'l')
#define CHD_CODEC_CD_ZSTD CHD_MAKE_TAG('c', 'd', 'z', 's')

typedef struct chd_file chd_file;

typedef struct chd_header {
    uint32_t length;          // header length in bytes (124)
    uint32_t version;         // 5
    uint32_t compression[4];  // codec per compressed hunk type; compression[0] == 0: uncompressed
    uint32_t hunkbytes;       // bytes per hunk
    uint32_t totalhunks;      // hunks in the image
    uint64_t logicalbytes;    // uncompressed size of the image
    uint64_t mapoffset;       // file offset of the hunk map
    uint64_t metaoffset;      // file offset of the first metadata entry (0: none)
    uint32_t unitbytes;       // bytes per unit (2,448 for a CD frame with its subcode)
    uint64_t unitcount;       // logicalbytes / unitbytes
    uint8_t rawsha1[20];      // SHA-1 of the data alone
    uint8_t sha1[20];         // SHA-1 of data and metadata
    uint8_t parentsha1[20];   // all zero unless the image needs a parent
} chd_header;

// Opens a file for reading; `mode` must be CHD_OPEN_READ and `parent` null (parents are refused).
// The metadata chain is walked here, once: a chain that loops, leaves the file or holds more than
// 1,024 entries refuses the image (CHDERR_INVALID_METADATA).
chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** chd);
// Opens an image held in memory. The bytes are not copied: they must outlive the handle.
chd_error chd_open_memory(const void* data, size_t size, chd_file** chd);
void chd_close(chd_file* chd);
const chd_header* chd_get_header(chd_file* chd);
// Decompresses one whole hunk (header.hunkbytes bytes) into `buffer`.
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer);
// Finds the `searchindex`-th metadata entry with `searchtag` (CHDMETATAG_WILDCARD: any) in the chain
// read at open and copies up to `outputlen` bytes of it. The optional outputs receive the full
// length, the tag and the flags.
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags);
const char* chd_error_string(chd_error err);

// Where a hunk is stored, for diagnostics and tests: `kind` is 0..3 (the codec slot), 4 stored
// uncompressed, 5 a copy of hunk `offset`, 6 from the parent, 7 absent (reads as zeros).
typedef struct chd_hunk_info {
    uint32_t kind;
    uint32_t length;
    uint64_t offset;
} chd_hunk_info;
chd_error chd_get_hunk_info(chd_file* chd, uint32_t hunknum, chd_hunk_info* info);
}
