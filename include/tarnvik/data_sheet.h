/*
 * The data sheet reader as a plain C library (libTarnvikSheet.so,
 * TarnvikSheet.dll): electronic data sheets (EDS) and device configuration
 * files (DCF) read into their objects and entries, with every warning and
 * error the reader found. It is the reader of the tarnvik tool and of the
 * simulated devices, for programs in other languages (the Python package
 * loads it with ctypes). It reads files only; it needs no board and no
 * master.
 *
 * How the reader takes a file
 *   Where a file is inconsistent but its meaning is clear it loads, each
 *   assumption a warning that names the line; what has no sensible reading
 *   (a value that cannot be read for its type, a section given twice, no
 *   object at all) is an error, and a file with errors gives no objects. All
 *   warnings and all errors of a file are reported, not just the first.
 *   Texts (names, file names, problems, values as written) are UTF-8 and
 *   end with a NUL; a file in Windows-1252 has its texts converted.
 *
 * Positions
 *   Objects are numbered 0..EDS_ObjectCount-1 in the order of their
 *   sections in the file, an object's entries 0..entry_count-1 (a VAR or
 *   DOMAIN has one entry, sub-index 0; an ARRAY or RECORD its sub-objects in
 *   file order). EDS_Find and EDS_Lookup give the positions of an index and
 *   sub-index or of a name.
 *
 * Codes
 *   Functions that return uint32_t give EDS_OK or one of the EDS_ERR_*
 *   codes, unless their comment says otherwise. Output records and buffers
 *   are left untouched when the result is not EDS_OK (except the size
 *   outputs of EDS_ERR_BUFFER).
 *
 * Pointers
 *   A null EDS_Sheet pointer, or a null pointer where the function needs
 *   one, gives EDS_ERR_NULL (0 or null for the functions that return
 *   counts or texts). Text pointers handed out (in the info records and
 *   from the functions returning const char *) belong to the sheet and stay
 *   valid until EDS_Free; the caller copies what it keeps longer.
 *
 * Threads
 *   Reading (EDS_ReadFile, EDS_ReadText) has no shared state and may run on
 *   any number of threads at once. A sheet does not change after it was
 *   read: every function taking a const EDS_Sheet * may be called on the
 *   same sheet from several threads at once. EDS_Free must not overlap any
 *   other call on the same sheet. The value functions (EDS_EncodeValue,
 *   EDS_FormatValue, EDS_CompareValues) need no sheet and are safe from any
 *   thread.
 */
#ifndef TARNVIK_DATA_SHEET_H
#define TARNVIK_DATA_SHEET_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define EDS_CALL __stdcall
#else
#define EDS_CALL
#endif

#if defined(_WIN32)
#define EDS_EXPORT /* export names come from the module-definition file */
#else
#define EDS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define EDS_OK 0u
#define EDS_ERR_NULL 1u       /* the sheet or a required pointer is null */
#define EDS_ERR_NOT_READ 2u   /* the file could not be read: it has errors and no objects */
#define EDS_ERR_POSITION 3u   /* a position at or beyond its count */
#define EDS_ERR_ABSENT 4u     /* no such object, entry, value or key */
#define EDS_ERR_BUFFER 5u     /* the buffer is too small; the size output says how large it must be */
#define EDS_ERR_VALUE 6u      /* the text is not a value of the type (see the problem text) */
#define EDS_ERR_TYPE 7u       /* not a basic data type code (BOOLEAN 0x0001 .. UNSIGNED64 0x001B) */
#define EDS_ERR_MEMORY 8u     /* out of memory */

/* What EDS_Diagnostic counts and gives. */
#define EDS_WARNING 0u
#define EDS_ERROR 1u

/* Object types (ObjectType of the file). */
#define EDS_OBJECT_NULL 0x0u
#define EDS_OBJECT_DOMAIN 0x2u
#define EDS_OBJECT_DEFTYPE 0x5u
#define EDS_OBJECT_DEFSTRUCT 0x6u
#define EDS_OBJECT_VAR 0x7u
#define EDS_OBJECT_ARRAY 0x8u
#define EDS_OBJECT_RECORD 0x9u

/* Access types (AccessType of the file). */
#define EDS_ACCESS_RO 0u
#define EDS_ACCESS_WO 1u
#define EDS_ACCESS_RW 2u
#define EDS_ACCESS_RWR 3u
#define EDS_ACCESS_RWW 4u
#define EDS_ACCESS_CONST 5u

/* How a data type's values are coded (little-endian, as SDO and PDOs carry them). */
#define EDS_KIND_BOOLEAN 0u
#define EDS_KIND_SIGNED 1u         /* two's complement of type_size bytes */
#define EDS_KIND_UNSIGNED 2u       /* also TIME_OF_DAY, TIME_DIFFERENCE: ms in bits 0..27, days in 32..47 */
#define EDS_KIND_REAL 3u           /* IEEE 754, 4 or 8 bytes */
#define EDS_KIND_VISIBLE_STRING 4u /* the bytes as written */
#define EDS_KIND_OCTET_STRING 5u
#define EDS_KIND_UNICODE_STRING 6u /* UTF-16LE */
#define EDS_KIND_DOMAIN 7u

/* Which value of an entry EDS_EntryValue gives. */
#define EDS_VALUE_DEFAULT 0u   /* DefaultValue */
#define EDS_VALUE_PARAMETER 1u /* ParameterValue (DCF) */
#define EDS_VALUE_LOW_LIMIT 2u
#define EDS_VALUE_HIGH_LIMIT 3u
#define EDS_VALUE_INITIAL 4u   /* what a device holds at start: ParameterValue, else DefaultValue, else
                                  zeros of a fixed-size type or nothing */

/* EDS_Lookup's entry position when a name or number designates an ARRAY or
   RECORD as a whole. */
#define EDS_WHOLE_OBJECT 0xFFFFFFFFu

typedef struct EDS_Sheet EDS_Sheet;

typedef struct EDS_DiagnosticInfo {
    const char *file;
    uint32_t line;       /* 0: the file as a whole */
    const char *problem;
    const char *text;    /* "file:line: problem" ("file: problem" without a line) */
} EDS_DiagnosticInfo;

typedef struct EDS_ObjectInfo {
    uint16_t index;
    uint8_t object_type;     /* EDS_OBJECT_* */
    uint8_t compact_sub_obj; /* CompactSubObj=n, else 0 */
    uint16_t data_type;      /* DataType of the object's own section; 0 when not given */
    uint8_t listed;          /* 0: no object list names it (list is the one its index belongs to) */
    uint8_t reserved;
    uint32_t obj_flags;
    uint32_t entry_count;
    uint32_t line;           /* its section's header */
    const char *name;
    const char *list;             /* "MandatoryObjects", "OptionalObjects" or "ManufacturerObjects" */
    const char *object_type_name; /* "VAR", "RECORD", ... */
} EDS_ObjectInfo;

typedef struct EDS_EntryInfo {
    uint16_t index;
    uint8_t sub;
    uint8_t access;       /* EDS_ACCESS_* */
    uint16_t data_type;   /* a basic data type code */
    uint8_t type_kind;    /* EDS_KIND_* */
    uint8_t type_size;    /* bytes; 0 for strings and domains */
    uint8_t pdo_mapping;  /* 1: PDOMapping=1 */
    uint8_t readable;     /* 1 unless wo */
    uint8_t writable;     /* 1 for wo, rw, rwr, rww */
    uint8_t uses_node_id; /* 1: DefaultValue or ParameterValue adds $NODEID */
    uint32_t obj_flags;
    uint32_t line;        /* the header of the section that describes it */
    const char *name;
    const char *type_name;      /* "UNSIGNED16" */
    const char *access_name;    /* "ro", "wo", "rw", "rwr", "rww", "const" */
    const char *denotation;     /* DCF; "" when not given */
    /* The values as written in the file; null when not given. */
    const char *default_text;
    const char *parameter_text;
    const char *low_limit_text;
    const char *high_limit_text;
} EDS_EntryInfo;

/* Reads the data sheet at `path` (at most 64 MiB) or from `size` bytes of
   `text` (`file_name` names it in messages; null: "text"). Gives a sheet,
   also when the file cannot be read (EDS_IsRead says whether it was; its
   errors say why); null only when `path` or `text` is null or memory runs
   out. Free it with EDS_Free. */
EDS_EXPORT EDS_Sheet *EDS_CALL EDS_ReadFile(const char *path);
EDS_EXPORT EDS_Sheet *EDS_CALL EDS_ReadText(const char *text, uint32_t size, const char *file_name);
/* Frees a sheet and every text it handed out; null is ignored. */
EDS_EXPORT void EDS_CALL EDS_Free(EDS_Sheet *sheet);

/* 1 when the file was read (it has no error), else 0 (also for null). */
EDS_EXPORT uint32_t EDS_CALL EDS_IsRead(const EDS_Sheet *sheet);
/* The file name as given to the reading function; null for null. */
EDS_EXPORT const char *EDS_CALL EDS_FileName(const EDS_Sheet *sheet);

/* How many warnings (EDS_WARNING) or errors (EDS_ERROR) the file has; 0 for
   null or another kind. Both in line order, those of the file as a whole
   last. */
EDS_EXPORT uint32_t EDS_CALL EDS_DiagnosticCount(const EDS_Sheet *sheet, uint32_t kind);
/* One of them into `info`. EDS_ERR_NULL, EDS_ERR_POSITION (also for
   another kind). */
EDS_EXPORT uint32_t EDS_CALL EDS_Diagnostic(const EDS_Sheet *sheet, uint32_t kind, uint32_t position,
                                             EDS_DiagnosticInfo *info);

/* How many objects the sheet has; 0 for null or a file that was not read. */
EDS_EXPORT uint32_t EDS_CALL EDS_ObjectCount(const EDS_Sheet *sheet);
/* An object into `info`. EDS_ERR_NULL, EDS_ERR_NOT_READ, EDS_ERR_POSITION. */
EDS_EXPORT uint32_t EDS_CALL EDS_Object(const EDS_Sheet *sheet, uint32_t object, EDS_ObjectInfo *info);
/* An entry of an object into `info`. EDS_ERR_NULL, EDS_ERR_NOT_READ,
   EDS_ERR_POSITION. */
EDS_EXPORT uint32_t EDS_CALL EDS_Entry(const EDS_Sheet *sheet, uint32_t object, uint32_t entry, EDS_EntryInfo *info);
/* A value of an entry (`which`: EDS_VALUE_*) as the bytes a device holds,
   $NODEID taking `node_id`: `*size` gets the number of bytes, and they go
   to `buffer` when `buffer_size` is enough (`buffer` may be null when
   `buffer_size` is 0). EDS_ERR_NULL (size), EDS_ERR_NOT_READ,
   EDS_ERR_POSITION, EDS_ERR_ABSENT (no such value, or `which` unknown),
   EDS_ERR_BUFFER (`*size` set). */
EDS_EXPORT uint32_t EDS_CALL EDS_EntryValue(const EDS_Sheet *sheet, uint32_t object, uint32_t entry, uint32_t which,
                                             uint8_t node_id, uint8_t *buffer, uint32_t buffer_size, uint32_t *size);
/* The keys of the entry's section that the reader does not interpret
   (StorageLocation, a maker's own such as a factor or unit), in file order:
   how many there are (0 for anything invalid), and one of them. */
EDS_EXPORT uint32_t EDS_CALL EDS_EntryKeyCount(const EDS_Sheet *sheet, uint32_t object, uint32_t entry);
/* EDS_ERR_NULL (name or value), EDS_ERR_NOT_READ, EDS_ERR_POSITION. */
EDS_EXPORT uint32_t EDS_CALL EDS_EntryKey(const EDS_Sheet *sheet, uint32_t object, uint32_t entry, uint32_t key,
                                           const char **name, const char **value);

/* The positions of an index and sub-index (a VAR or DOMAIN: sub-index 0).
   EDS_ERR_NULL, EDS_ERR_NOT_READ, EDS_ERR_ABSENT. */
EDS_EXPORT uint32_t EDS_CALL EDS_Find(const EDS_Sheet *sheet, uint16_t index, uint8_t sub, uint32_t *object,
                                       uint32_t *entry);
/* The positions of what a user writes: "0x1017", "0x1018sub4", "0x1018.4",
   "0x1018:4", or a name only one object or sub-object has (case and blanks
   at the ends ignored); `*entry` is EDS_WHOLE_OBJECT for an ARRAY or RECORD
   named as a whole. On EDS_ERR_ABSENT the reason goes to `problem` (may be
   null; cut to problem_size - 1 bytes and ended with a NUL). EDS_ERR_NULL,
   EDS_ERR_NOT_READ, EDS_ERR_ABSENT. */
EDS_EXPORT uint32_t EDS_CALL EDS_Lookup(const EDS_Sheet *sheet, const char *reference, uint32_t *object,
                                         uint32_t *entry, char *problem, uint32_t problem_size);

/* A key of a section that describes no object ([FileInfo], [DeviceInfo],
   [DeviceComissioning], [Comments], or another), section and key compared
   without regard to case: its text, or null (absent, or a null argument). */
EDS_EXPORT const char *EDS_CALL EDS_Info(const EDS_Sheet *sheet, const char *section, const char *key);
/* Such a key as a whole number. EDS_ERR_NULL, EDS_ERR_ABSENT (absent, empty
   or not a number). */
EDS_EXPORT uint32_t EDS_CALL EDS_InfoNumber(const EDS_Sheet *sheet, const char *section, const char *key,
                                             uint64_t *value);
/* The lines of [Comments], each ended with a newline; "" when there are
   none; null for null. */
EDS_EXPORT const char *EDS_CALL EDS_Comments(const EDS_Sheet *sheet);
/* A DCF's NodeID (1..127), or 0 when it gives none (or for null). */
EDS_EXPORT uint32_t EDS_CALL EDS_NodeId(const EDS_Sheet *sheet);
/* 1 when [DummyUsage] lets data type 1..7 be mapped as a dummy, else 0. */
EDS_EXPORT uint32_t EDS_CALL EDS_DummyUsage(const EDS_Sheet *sheet, uint16_t data_type);

/* The bytes of a value written as in a data sheet (decimal, 0x hex,
   leading-0 octal, $NODEID+0x180 with `node_id`, reals, strings as they are,
   octet strings and domains as hex pairs): `*size` gets the number of bytes,
   and they go to `buffer` when `buffer_size` is enough. EDS_ERR_NULL (text or
   size), EDS_ERR_TYPE, EDS_ERR_VALUE (the reason to `problem`, as
   EDS_Lookup's), EDS_ERR_BUFFER. */
EDS_EXPORT uint32_t EDS_CALL EDS_EncodeValue(uint16_t data_type, const char *text, uint8_t node_id, uint8_t *buffer,
                                              uint32_t buffer_size, uint32_t *size, char *problem,
                                              uint32_t problem_size);
/* The text of a value's bytes, which EDS_EncodeValue reads back to the same
   bytes (integers in decimal, reals in their shortest exact form, strings as
   they are, octet strings and domains as hex pairs): `*needed` gets its
   length with the ending NUL, and it goes to `text` when `text_size` is
   enough. `data` may be null when `size` is 0. EDS_ERR_NULL (needed),
   EDS_ERR_TYPE, EDS_ERR_BUFFER. */
EDS_EXPORT uint32_t EDS_CALL EDS_FormatValue(uint16_t data_type, const uint8_t *data, uint32_t size, char *text,
                                              uint32_t text_size, uint32_t *needed);
/* Orders two values of a numeric type: `*order` -1, 0 or 1. EDS_ERR_NULL,
   EDS_ERR_TYPE (also a type that is not numeric), EDS_ERR_ABSENT (a real
   that is not a number). */
EDS_EXPORT uint32_t EDS_CALL EDS_CompareValues(uint16_t data_type, const uint8_t *a, uint32_t a_size, const uint8_t *b,
                                                uint32_t b_size, int32_t *order);

#ifdef __cplusplus
}
#endif

#endif /* TARNVIK_DATA_SHEET_H */
