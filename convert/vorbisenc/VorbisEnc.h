// SPDX-License-Identifier: GPL-3.0-or-later
/* The Ogg Vorbis encoder library of the program (libwavemill-vorbis.so):
   interleaved 16-bit or float PCM in, the bytes of an Ogg Vorbis stream out. The program
   loads it at run time; this header is the whole contract between the two. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Format block, 260 bytes of little-endian 32-bit words; unnamed bytes are 0. */
typedef struct {
  uint32_t Reserved0;
  uint32_t Reserved1;
  uint32_t Size;            /* 260 */
  uint32_t Channels;        /* 1 to 8, in Vorbis channel order */
  uint32_t SampleRate;      /* Hz, 8000..192000 */
  uint32_t MinBitRate;      /* bit/s; a hint, not enforced */
  uint32_t NominalBitRate;  /* bit/s; the average the encoder aims at */
  uint32_t MaxBitRate;      /* bit/s; a hint, not enforced */
  uint8_t Unused[228];
} TVorbisFormat;

/* Tag block: five words, then the texts as zero-terminated UTF-8 strings, each
   may be null. Texts are read during vbEncOpen only. On a 64-bit system the
   addresses take 8 bytes, so Size is sizeof(TVorbisTags). */
typedef struct {
  uint32_t Size;
  uint32_t Word1, Word2, Word3, Word4; /* 1, 1, 44, 1 */
  const char* Artist;
  const char* Album;
  const char* Title;
  const char* Comment;
  const char* TrackNumber;
  const char* Date;
  const char* Genre;
  const char* Encoder;
  const char* EncodingTime;
  /* Further comments, each "NAME=value", ending with a null; may be null. A
     caller that knows only the fields above passes the smaller Size. */
  const char* const* Further;
} TVorbisTags;

typedef uintptr_t HVB_STREAM;

/* Results: 0 success, else an error. */
enum { VB_OK = 0, VB_ERR_PARAMETER = 1, VB_ERR_FORMAT = 2, VB_ERR_HANDLE = 3, VB_ERR_ENCODER = 4 };

/* Opens an encoder. `bufferSize` receives the size of the input and the output
   buffer the caller keeps: a vbEncWrite takes at most that many input bytes and
   never produces more. The headers come out of the following vbEncWrite calls;
   large comments (a picture) take several: a vbEncWrite of 0 samples hands out
   the next part, 0 bytes when nothing is left. The bit rate is brought into the range the encoder
   accepts for the rate and channel count; above 50000 Hz, where libvorbis has
   no bit-rate modes, the stream is encoded at the quality that gives the bit
   rate at 48000 Hz. */
int vbEncOpen(const TVorbisFormat* format, const TVorbisTags* tags, uint32_t* reserved,
              uint32_t* bufferSize, HVB_STREAM* stream);
/* Encodes `samples` 16-bit samples (all channels together, interleaved). */
int vbEncWrite(HVB_STREAM stream, uint32_t samples, const int16_t* pcm, uint8_t* output,
               uint32_t* outputBytes);
/* Encodes `samples` float samples (all channels together, interleaved, full
   scale at +-1): what the encoder takes in, so a deeper source keeps its
   precision. At most bufferSize / 4 samples a call. */
int vbEncWriteFloat(HVB_STREAM stream, uint32_t samples, const float* pcm, uint8_t* output,
                    uint32_t* outputBytes);
/* Ends the stream: its last pages go to `output`; the handle is released. */
int vbEncClose(HVB_STREAM stream, uint8_t* output, uint32_t* outputBytes);

typedef int (*vbEncOpen_t)(const TVorbisFormat*, const TVorbisTags*, uint32_t*, uint32_t*, HVB_STREAM*);
typedef int (*vbEncWrite_t)(HVB_STREAM, uint32_t, const int16_t*, uint8_t*, uint32_t*);
typedef int (*vbEncWriteFloat_t)(HVB_STREAM, uint32_t, const float*, uint8_t*, uint32_t*);
typedef int (*vbEncClose_t)(HVB_STREAM, uint8_t*, uint32_t*);

#ifdef __cplusplus
}
#endif
