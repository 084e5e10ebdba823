/*
** Part of the engine unit (included by sqlite_engine.c, after the
** amalgamation): the sorter's temporary files, held in memory.
**
** This engine keeps temporary storage in memory (SQLITE_TEMP_STORE=3): a
** sort of an encrypted database's rows must never reach a file in the clear.
** The stock engine, so built, sorts one list of every record; sorting runs
** of cache size and merging them, as it does with files on disk, builds a
** large index in about half the time. The runs go to these files. The merge
** reads several runs of one file in turn and a merge of many runs rewrites a
** region of its second file, so a file reads and writes at any offset (the
** engine's memory journal only appends); it grows in chunks, so a write
** never moves what was written. The memory is the engine's (sqlite3_malloc):
** its limits and its counters see it, and a failed allocation is reported
** as SQLITE_IOERR_NOMEM, which the engine treats as out of memory.
*/

/* Bytes per chunk: a multiple of every page size, so that the sorter's
** writes and reads, a page at a time and aligned to it, stay in one. */
#define ZEL_MEMFILE_CHUNK 65536

typedef struct ZelMemFile {
  sqlite3_file base;
  unsigned char **apChunk;   /* apChunk[i]: bytes i*CHUNK.., null if none */
  sqlite3_int64 nChunk;      /* entries of apChunk */
  sqlite3_int64 nSize;       /* the file's size */
} ZelMemFile;

static void zelMemFileFreeFrom(ZelMemFile *p, sqlite3_int64 iFirst){
  sqlite3_int64 i;
  for(i=iFirst; i<p->nChunk; i++){
    sqlite3_free(p->apChunk[i]);
    p->apChunk[i] = 0;
  }
}

static int zelMemFileClose(sqlite3_file *pFile){
  ZelMemFile *p = (ZelMemFile*)pFile;
  zelMemFileFreeFrom(p, 0);
  sqlite3_free(p->apChunk);
  p->apChunk = 0;
  p->nChunk = 0;
  p->nSize = 0;
  return SQLITE_OK;
}

static int zelMemFileRead(
  sqlite3_file *pFile, void *zBuf, int iAmt, sqlite3_int64 iOfst
){
  ZelMemFile *p = (ZelMemFile*)pFile;
  unsigned char *zOut = (unsigned char*)zBuf;
  int nRead = 0;
  while( nRead<iAmt && iOfst<p->nSize ){
    sqlite3_int64 iChunk = iOfst / ZEL_MEMFILE_CHUNK;
    int iIn = (int)(iOfst % ZEL_MEMFILE_CHUNK);
    sqlite3_int64 nLeft = p->nSize - iOfst;
    int n = ZEL_MEMFILE_CHUNK - iIn;
    if( n>iAmt-nRead ) n = iAmt - nRead;
    if( n>nLeft ) n = (int)nLeft;
    if( p->apChunk[iChunk] ){
      memcpy(zOut+nRead, p->apChunk[iChunk]+iIn, n);
    }else{
      memset(zOut+nRead, 0, n);
    }
    nRead += n;
    iOfst += n;
  }
  if( nRead<iAmt ){
    memset(zOut+nRead, 0, iAmt-nRead);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

static int zelMemFileWrite(
  sqlite3_file *pFile, const void *zBuf, int iAmt, sqlite3_int64 iOfst
){
  ZelMemFile *p = (ZelMemFile*)pFile;
  const unsigned char *zIn = (const unsigned char*)zBuf;
  sqlite3_int64 iEnd = iOfst + iAmt;
  sqlite3_int64 nNeed = (iEnd + ZEL_MEMFILE_CHUNK - 1) / ZEL_MEMFILE_CHUNK;
  int nDone = 0;
  if( iOfst<0 ) return SQLITE_IOERR_WRITE;
  if( nNeed>p->nChunk ){
    sqlite3_int64 nNew = p->nChunk ? p->nChunk*2 : 16;
    unsigned char **apNew;
    while( nNew<nNeed ) nNew *= 2;
    apNew = sqlite3_realloc64(p->apChunk, nNew*sizeof(apNew[0]));
    if( apNew==0 ) return SQLITE_IOERR_NOMEM_BKPT;
    memset(apNew+p->nChunk, 0, (nNew-p->nChunk)*sizeof(apNew[0]));
    p->apChunk = apNew;
    p->nChunk = nNew;
  }
  while( nDone<iAmt ){
    sqlite3_int64 iChunk = iOfst / ZEL_MEMFILE_CHUNK;
    int iIn = (int)(iOfst % ZEL_MEMFILE_CHUNK);
    int n = ZEL_MEMFILE_CHUNK - iIn;
    if( n>iAmt-nDone ) n = iAmt - nDone;
    if( p->apChunk[iChunk]==0 ){
      /* Zeros where nothing is written, as a file reads in a gap. */
      p->apChunk[iChunk] = sqlite3MallocZero(ZEL_MEMFILE_CHUNK);
      if( p->apChunk[iChunk]==0 ) return SQLITE_IOERR_NOMEM_BKPT;
    }
    memcpy(p->apChunk[iChunk]+iIn, zIn+nDone, n);
    nDone += n;
    iOfst += n;
  }
  if( iEnd>p->nSize ) p->nSize = iEnd;
  return SQLITE_OK;
}

static int zelMemFileTruncate(sqlite3_file *pFile, sqlite3_int64 size){
  ZelMemFile *p = (ZelMemFile*)pFile;
  if( size<0 ) return SQLITE_IOERR_TRUNCATE;
  if( size<p->nSize ){
    sqlite3_int64 iKeep = (size + ZEL_MEMFILE_CHUNK - 1) / ZEL_MEMFILE_CHUNK;
    int iIn = (int)(size % ZEL_MEMFILE_CHUNK);
    zelMemFileFreeFrom(p, iKeep);
    /* What a later extension reads back past the new end is zeros. */
    if( iIn>0 && p->apChunk[iKeep-1] ){
      memset(p->apChunk[iKeep-1]+iIn, 0, ZEL_MEMFILE_CHUNK-iIn);
    }
  }
  p->nSize = size;
  return SQLITE_OK;
}

static int zelMemFileSync(sqlite3_file *pFile, int flags){
  UNUSED_PARAMETER2(pFile, flags);
  return SQLITE_OK;
}

static int zelMemFileSize(sqlite3_file *pFile, sqlite3_int64 *pSize){
  *pSize = ((ZelMemFile*)pFile)->nSize;
  return SQLITE_OK;
}

static int zelMemFileLock(sqlite3_file *pFile, int eLock){
  UNUSED_PARAMETER2(pFile, eLock);
  return SQLITE_OK;
}

static int zelMemFileCheckReservedLock(sqlite3_file *pFile, int *pResOut){
  UNUSED_PARAMETER(pFile);
  *pResOut = 0;
  return SQLITE_OK;
}

static int zelMemFileControl(sqlite3_file *pFile, int op, void *pArg){
  UNUSED_PARAMETER2(pFile, op);
  UNUSED_PARAMETER(pArg);
  return SQLITE_NOTFOUND;
}

static int zelMemFileSectorSize(sqlite3_file *pFile){
  UNUSED_PARAMETER(pFile);
  return ZEL_MEMFILE_CHUNK;
}

static int zelMemFileDeviceCharacteristics(sqlite3_file *pFile){
  UNUSED_PARAMETER(pFile);
  return SQLITE_IOCAP_SEQUENTIAL | SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

/* Version 1: no memory mapping, so the sorter reads through xRead. */
static const sqlite3_io_methods zelMemFileMethods = {
  1,
  zelMemFileClose,
  zelMemFileRead,
  zelMemFileWrite,
  zelMemFileTruncate,
  zelMemFileSync,
  zelMemFileSize,
  zelMemFileLock,
  zelMemFileLock,
  zelMemFileCheckReservedLock,
  zelMemFileControl,
  zelMemFileSectorSize,
  zelMemFileDeviceCharacteristics,
  0, 0, 0, 0, 0, 0
};

int zelEngineOpenMemoryFile(sqlite3_file **ppFile){
  ZelMemFile *p = sqlite3MallocZero(sizeof(ZelMemFile));
  *ppFile = 0;
  if( p==0 ) return SQLITE_NOMEM_BKPT;
  p->base.pMethods = &zelMemFileMethods;
  *ppFile = &p->base;
  return SQLITE_OK;
}
