/* The configuration of libmpg123 for the web player's MPEG audio module (WebAssembly, wasm32):
   the generic C decoder on 32-bit floats with the native build's rounding, gapless decoding,
   resampling (N to M and down-sampling), the feeder, 16-bit output only, and no messages, ID3,
   ICY, strings, equalizer or seek index. The values are those the library's configure script
   gives for this target with those choices. */
#define OPT_GENERIC 1
#define REAL_IS_FLOAT 1
#define ACCURATE_ROUNDING 1
#define IEEE_FLOAT 1
#define GAPLESS 1
#define USE_NEW_HUFFTABLE 1
#define INDEX_SIZE 0
#define BUILD_NO_LARGENAME 1
#define LFS_ALIAS_BITS 64
#define lfs_alias_t off_t

#define NO_8BIT 1
#define NO_32BIT 1
#define NO_REAL 1
#define NO_EQUALIZER 1
#define NO_ICY 1
#define NO_ID3V2 1
#define NO_STRING 1
#define NO_MOREINFO 1
#define NO_ERETURN 1
#define NO_ERRORMSG 1
#define NO_WARNING 1

#define HAVE_ATOLL 1
#define HAVE_DIRENT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_LIMITS_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRERROR 1
#define HAVE_STRINGS_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_UNISTD_H 1

#define SIZEOF_INT32_T 4
#define SIZEOF_LONG 4
#define SIZEOF_OFF_T 8
#define SIZEOF_SIZE_T 4
#define SIZEOF_SSIZE_T 4

#define PACKAGE_VERSION "1.31.2"
