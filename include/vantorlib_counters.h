/*
 * The performance counter block vantorlib publishes for outside monitors.
 *
 * Each engine type has one block in named shared memory, called
 * "PerfCounterOfEngineType" followed by the engine type in decimal
 * (PerfCounterOfEngineType1 for files, PerfCounterOfEngineType2 for
 * behaviours). Every process using the engine type shares it.
 *   Linux: the POSIX shared-memory object of that name
 *     (/dev/shm/PerfCounterOfEngineType1), owned by the user of the process
 *     that made it, mode 0644: open it with
 *     shm_open("/PerfCounterOfEngineType1", O_RDONLY, 0) and map it with mmap.
 *   Windows: the named file mapping of that name in the session's namespace
 *     (Local\PerfCounterOfEngineType1), backed by the paging file: open it
 *     with OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\PerfCounterOfEngineType1")
 *     and map it with MapViewOfFile. It exists while a process has it open.
 * Counters are unsigned 64-bit in machine byte order; times are in
 * milliseconds. A monitor maps the 384 bytes read-only and reads the fields
 * it wants; the five 32-byte lock slots belong to the library.
 */
#ifndef VANTORLIB_COUNTERS_H
#define VANTORLIB_COUNTERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VTDL_PERF_COUNTER_PREFIX "PerfCounterOfEngineType"
#define VTDL_PERF_COUNTER_BLOCK_SIZE 384

typedef struct vtPerfCounterBlock {
  uint32_t status;                /*   0: 1 once a process opened the block */
  unsigned char locks[5][32];     /*   4: the library's process-shared locks */
  uint32_t reserved0;             /* 164 */
  uint64_t query_count;           /* 168: questions asked */
  uint64_t server_query_count;    /* 176: requests sent (answered 200 or failed) */
  uint64_t server_time_total;     /* 184 */
  uint64_t server_time_min;       /* 192 */
  uint64_t server_time_avg;       /* 200 */
  uint64_t server_time_max;       /* 208 */
  uint64_t server_failures;       /* 216: failed transfers */
  uint64_t http_errors;           /* 224: answers other than 200 */
  uint64_t timeouts;              /* 232 */
  uint64_t reserved1;             /* 240 */
  uint64_t query_time_total;      /* 248 */
  uint64_t query_time_min;        /* 256 */
  uint64_t query_time_avg;        /* 264 */
  uint64_t query_time_max;        /* 272 */
  uint64_t request_header_bytes;  /* 280 */
  uint64_t request_body_bytes;    /* 288 */
  uint64_t response_body_bytes;   /* 296 */
  uint64_t response_header_bytes; /* 304 */
  uint64_t total_bytes;           /* 312 */
  uint64_t connects;              /* 320: new connections */
  uint64_t hit_ratio_base;        /* 328 */
  uint64_t cache_entries;         /* 336 */
  uint64_t cache_hits;            /* 344 */
  uint64_t cache_hit_percentage;  /* 352 */
  uint64_t reserved2;             /* 360 */
  uint64_t server_checks;         /* 368: server status probes */
  uint64_t dns_queries;           /* 376: own-DNS resolutions */
} vtPerfCounterBlock;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VANTORLIB_COUNTERS_H */
