/*
 * The engine's WebAssembly build: the plain C functions that quillorn.wasm
 * exports, besides its `memory`. The page (through quillorn.mjs) and offline
 * renderers call them; the native deliverables never do.
 *
 * Memory. Every pointer is an offset into the exported memory. Buffers are the
 * caller's, made with ql_alloc and given back with ql_free; a call that writes or
 * reads one checks that it lies inside the memory. Records are packed flat, little
 * endian, as the record descriptions below say. The memory grows when the engine
 * needs more, which detaches typed views taken earlier: take them afresh after
 * every call that may allocate (ql_create, ql_load, ql_attach_sample,
 * ql_table_picture, ql_alloc).
 *
 * Engines. ql_create returns a handle, a positive number, for an engine; every
 * other engine function takes it. A handle stays invalid once its engine is
 * destroyed, and is never given out again.
 *
 * Errors. Functions that can fail return a negative code (QL_ERR_*) and never
 * trap: a null or destroyed handle, a negative count, a buffer that is null or
 * runs past the end of the memory, a patch that does not load, memory that cannot
 * be had. Functions that report a count return it, 0 or more, on success.
 *
 * Not thread safe: one caller at a time, as the engine's own rules say.
 */
#ifndef QUILLORN_WASM_H
#define QUILLORN_WASM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QL_OK = 0,
    QL_ERR_ENGINE = -1,   /* not the handle of a live engine */
    QL_ERR_ARGUMENT = -2, /* a count below 0, a rate or seed out of range, an unknown command kind or type */
    QL_ERR_BUFFER = -3,   /* a buffer that is null, runs past the memory, or is too small for what must be written */
    QL_ERR_LOAD = -4,     /* the patch or script did not load (ql_error says why) */
    QL_ERR_FULL = -5,     /* the engine's command queue is full */
    QL_ERR_MEMORY = -6,   /* memory could not be had */
    QL_ERR_KEY = -7       /* no block of that key, or it takes no sample (ql_error says which) */
};

/* ---- Memory -------------------------------------------------------------- */

/* `bytes` bytes of memory, 16-byte aligned; 0 when bytes <= 0 or none is left. */
uint32_t ql_alloc(int32_t bytes);
/* Gives back what ql_alloc gave; 0 is ignored. */
void ql_free(uint32_t ptr);

/* The message of the last failed call (UTF-8, without a terminating 0) into
 * out[capacity]. Returns its length; with out 0 and capacity 0, only the length;
 * QL_ERR_BUFFER when it does not fit. */
int32_t ql_error(uint32_t out, int32_t capacity);

/* ---- Engines ------------------------------------------------------------- */

/* An empty world at `sampleRate` Hz (8000 to 384000) with a random seed (a whole
 * number from 0 to 2^53), as the processor configures one: master compressor on,
 * host input mode on. Returns the handle. The first engine at a rate builds that
 * rate's tables (a few hundred milliseconds). */
int32_t ql_create(int32_t sampleRate, double seed);
/* Destroys the engine and its stage engines, and the samples copied for it. */
int32_t ql_destroy(int32_t engine);

/* Replaces the engine's world with a patch document (JSON text of `patchLength`
 * bytes) and, when `script` is not 0, a timed script (a JSON array) played with it,
 * built as the processor rebuilds an engine: the patch's seed, the engine's rate,
 * stage engines bound, samples detached. While a script's commands do not all fit
 * the queue, ql_process keeps it fed. On QL_ERR_LOAD the world is left empty. */
int32_t ql_load(int32_t engine, uint32_t patch, int32_t patchLength, uint32_t script, int32_t scriptLength);
/* The load's warnings, one per line, into out[capacity]; as ql_error. */
int32_t ql_warnings(int32_t engine, uint32_t out, int32_t capacity);

/* The numeric id of the block of a key (UTF-8 text): a main-world block by its
 * "id", a stage world's block by the stage block's key, "/" and its "id" (the id
 * in that stage world). QL_ERR_KEY when the loaded patch has no such block. */
int32_t ql_id_of(int32_t engine, uint32_t key, int32_t keyLength);

/* Copies one or two channels of `frames` floats (right 0: mono) at `sampleRate`
 * Hz (0: the engine's) and attaches them to the sampler or convolver block of a
 * key; the copy lives until it is replaced or the engine is destroyed. */
int32_t ql_attach_sample(int32_t engine, uint32_t key, int32_t keyLength, uint32_t left, uint32_t right,
                         int32_t frames, double sampleRate);

/* Queues one command (the engine's command set: kind 0 AddBlock to 12 Reset, a
 * block type as its catalogue row, a note or parameter index 0 to 255, atSample
 * -1 for at once or the engine sample from which it is due). */
int32_t ql_push(int32_t engine, int32_t kind, uint32_t id, int32_t blockType, double x, double y, int32_t param,
                double value, double atSample);

/* Renders n frames into outLeft[n] and outRight[n]. inLeft and inRight are the
 * host input (n floats each; either may be 0: none; a left alone feeds both
 * sides). Events accumulate until ql_clear_events. */
int32_t ql_process(int32_t engine, uint32_t inLeft, uint32_t inRight, uint32_t outLeft, uint32_t outRight,
                   int32_t n);
/* The engine's sample counter: frames rendered since it was built. */
double ql_sample_counter(int32_t engine);

/* ---- Events and readouts ------------------------------------------------- */

/* Each writes at most `capacity` records into out and returns how many. */

/* Events logged since the last clear, in order: 6 uint32 each: sample (low word,
 * high word), tick, type (0 Emit .. 11 Split), block id, other block id. */
int32_t ql_events(int32_t engine, uint32_t out, int32_t capacity);
/* Empties the event log (as the processor does after every audio block). */
int32_t ql_clear_events(int32_t engine);
/* Events not logged because the log (65,536 entries) was full, over the
 * engine's life. */
double ql_dropped_events(int32_t engine);
/* Block readouts: 5 words each: block id (uint32), four float32 values. */
int32_t ql_monitors(int32_t engine, uint32_t out, int32_t capacity);
/* Sample playheads: 2 words each: block id (uint32), position in seconds (float32). */
int32_t ql_playheads(int32_t engine, uint32_t out, int32_t capacity);
/* Linked pairs, oldest link first: 2 uint32 block ids each; capacity counts pairs. */
int32_t ql_connections(int32_t engine, uint32_t out, int32_t capacity);
/* Live particles: 7 float64 each: x, y, vx, vy (grid units, per tick), life
 * (ticks), value, fresh (1 until its first move). out must be 8-byte aligned. */
int32_t ql_particles(int32_t engine, uint32_t out, int32_t capacity);
/* Beam segments: 5 float64 each: laser id, x1, y1, x2, y2. out must be 8-byte
 * aligned. */
int32_t ql_beams(int32_t engine, uint32_t out, int32_t capacity);

/* ---- Wavetable pictures -------------------------------------------------- */

/* n floats (-1 to 1) of the waveform of wavetable `table` (0 to 8) at a morph
 * position (0 to 1), read across the first `zoom` (0 to 1) of its cycle, into out.
 * Returns n. */
int32_t ql_table_picture(uint32_t out, int32_t table, double position, int32_t n, double zoom);
/* Cycles of the played pitch in one cycle of the table (table clamped to 0..8). */
int32_t ql_table_period(int32_t table);

#ifdef __cplusplus
}
#endif

#endif
