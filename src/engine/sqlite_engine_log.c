/*
** Part of the engine unit (included by sqlite_engine.c, after the
** amalgamation): a write-ahead log is read and checkpointed only when it
** belongs to the database beside it.
**
** A log names no database: any file of the right name whose checksums hold
** is taken by the engine, and a checkpoint copies its frames into the
** database file and removes it. So before a read transaction uses the log,
** and before a checkpoint copies it:
** - its page size must be the database's (page 1 of the database file, as
**   the codec reads it): frames of another size would be read short, and
**   their images handed to the codec in the wrong length;
** - for an encrypted database, its frames must decrypt to pages of the
**   database under the key in force: page 1's frame, when the log holds one,
**   to a database header of the log's page size; otherwise one of its first
**   frames not yet checkpointed to a plausible page (LogPages.h). A log of
**   a plain database, or
**   of this database under another key, fails that.
** A log that fails is refused (ZEL_LOG_*, with its own message) and never
** copied or removed. Under a key that does not open the database file (its
** page 1 does not decrypt to a header) the log is not judged: the engine
** reports the wrong key when it reads page 1, and no checkpoint runs under
** a key that could not be confirmed.
**
** The verdict holds for one log (its salts) as long as page 1's last frame
** stays the same, so a read transaction pays for one check per change.
*/

/* How many of a log's first frames are looked at when it has no frame of
** page 1. */
#define ZEL_LOG_FRAMES_LOOKED_AT 16

/* The last frame of page 1 among frames iFrom to mxFrame of the log (0:
** none) and, in *pnMax, the largest page number those frames hold. */
static int zelLogScan(Wal *pWal, u32 iFrom, u32 *piPageOne, u32 *pnMax){
  u32 iFrame;
  int iHash = -1;
  WalHashLoc sLoc;
  int rc = SQLITE_OK;
  *piPageOne = 0;
  *pnMax = 0;
  for(iFrame=pWal->hdr.mxFrame; iFrame>=iFrom && iFrame>0; iFrame--){
    u32 pgno;
    if( walFramePage(iFrame)!=iHash ){
      iHash = walFramePage(iFrame);
      rc = walHashGet(pWal, iHash, &sLoc);
      if( rc!=SQLITE_OK ) break;
    }
    pgno = sLoc.aPgno[iFrame - sLoc.iZero - 1];
    if( pgno>*pnMax ) *pnMax = pgno;
    if( pgno==1 && *piPageOne==0 ) *piPageOne = iFrame;
  }
  return rc;
}

/* Frame iFrame's page read into aPage (szPage bytes) and decrypted under
** the codec's read key. */
static int zelLogReadFrame(Wal *pWal, u32 iFrame, u32 pgno, u8 *aPage, int szPage){
  i64 iOffset = walFrameOffset(iFrame, szPage) + WAL_FRAME_HDRSIZE;
  int rc = sqlite3OsRead(pWal->pWalFd, aPage, szPage, iOffset);
  if( rc==SQLITE_OK ) rc = zelCodecFrameRead(pWal->pZelDb, pgno, aPage, szPage, 0);
  return rc;
}

/* The frames of an encrypted database's log decrypt to its pages: page 1's
** frame iPageOne, or (none) one of the first frames. nMax: the largest page
** number the database or the log knows. */
static int zelLogFramesBelong(Wal *pWal, int szPage, u32 iPageOne, u32 nMax, u32 iFirst){
  u8 *aPage = (u8*)sqlite3Malloc(szPage);
  int rc = SQLITE_OK;
  if( aPage==0 ) return SQLITE_NOMEM_BKPT;
  if( iPageOne ){
    rc = zelLogReadFrame(pWal, iPageOne, 1, aPage, szPage);
    if( rc==SQLITE_OK && zelLogHeaderPageSize(aPage)!=szPage ) rc = ZEL_LOG_NOT_THIS_DATABASE;
  }else if( iFirst==1 ){
    /* A log without page 1 holds pages changed in place only: taking a page
    ** from the freelist, freeing one or growing the file all change page 1.
    ** So its frames are B-tree pages and overflow pages, which the test
    ** accepts. (Once a checkpoint has copied a part of the log, the log was
    ** judged then; a damaged frame after it is the engine's to report.) */
    u32 iFrame;
    int bPlausible = 0;
    for(iFrame=iFirst; rc==SQLITE_OK && !bPlausible && iFrame<=pWal->hdr.mxFrame
               && iFrame<iFirst+ZEL_LOG_FRAMES_LOOKED_AT; iFrame++){
      rc = zelLogReadFrame(pWal, iFrame, walFramePgno(pWal, iFrame), aPage, szPage);
      if( rc==SQLITE_OK ) bPlausible = zelLogIsOtherPage(aPage, szPage, nMax);
    }
    if( rc==SQLITE_OK && !bPlausible ) rc = ZEL_LOG_NOT_THIS_DATABASE;
  }
  /* The plaintext of a page does not stay behind in freed memory. */
  memset(aPage, 0, szPage);
  sqlite3_free(aPage);
  return rc;
}

/* The verdict kept: the log (its salts and page size), whether its frames
** were judged encrypted, and up to which frame. */
static int zelLogKnown(Wal *pWal, int bEncrypted){
  return pWal->aZelLog[4]!=0
      && pWal->aZelLog[0]==pWal->hdr.aSalt[0] && pWal->aZelLog[1]==pWal->hdr.aSalt[1]
      && pWal->aZelLog[2]==pWal->szPage && pWal->aZelLog[3]==(u32)bEncrypted
      && pWal->aZelLog[4]<=pWal->hdr.mxFrame;
}

int zelEngineLogCheck(Wal *pWal, int bCheckpoint){
  u8 aHdr[100];
  int szDb;
  int bEncrypted;
  int rc;
  u32 iPageOne = 0;
  u32 nMax = 0;
  /* Frames up to the checkpoint's mark are in the file already: neither
  ** read nor copied again, they are not judged. */
  u32 iFirst = walCkptInfo(pWal)->nBackfill + 1;

  if( iFirst>pWal->hdr.mxFrame ) return SQLITE_OK;
  bEncrypted = pWal->pZelDb!=0 && zelFileIsEncrypted(pWal->pZelDb);
  if( zelLogKnown(pWal, bEncrypted) ){
    /* Only frames of page 1 added since need a look. */
    if( !bEncrypted || pWal->aZelLog[4]==pWal->hdr.mxFrame ) return SQLITE_OK;
    rc = zelLogScan(pWal, pWal->aZelLog[4]+1>iFirst ? pWal->aZelLog[4]+1 : iFirst, &iPageOne, &nMax);
    if( rc==SQLITE_OK && iPageOne ){
      rc = zelLogFramesBelong(pWal, (int)pWal->szPage, iPageOne, 0, 0);
    }
    if( rc==SQLITE_OK ) pWal->aZelLog[4] = pWal->hdr.mxFrame;
    return rc;
  }

  /* Page 1 of the database file, as the codec (if any) reads it. */
  memset(aHdr, 0, sizeof(aHdr));
  rc = sqlite3OsRead(pWal->pDbFd, aHdr, sizeof(aHdr), 0);
  if( rc!=SQLITE_OK && rc!=SQLITE_IOERR_SHORT_READ ) return rc;
  szDb = zelLogHeaderPageSize(aHdr);
  if( szDb==0 ){
    /* No header to judge by: a plain file is left as the stock engine
    ** leaves it; an encrypted one under a key not confirmed is never
    ** checkpointed. */
    return (bEncrypted && bCheckpoint) ? SQLITE_NOTADB : SQLITE_OK;
  }
  if( (u32)szDb!=pWal->szPage ) return ZEL_LOG_OTHER_PAGE_SIZE;
  if( bEncrypted ){
    rc = zelLogScan(pWal, iFirst, &iPageOne, &nMax);
    if( rc!=SQLITE_OK ) return rc;
    if( sqlite3Get4byte(&aHdr[28])>nMax ) nMax = sqlite3Get4byte(&aHdr[28]);
    rc = zelLogFramesBelong(pWal, szDb, iPageOne, nMax, iFirst);
    if( rc!=SQLITE_OK ) return rc;
  }
  pWal->aZelLog[0] = pWal->hdr.aSalt[0];
  pWal->aZelLog[1] = pWal->hdr.aSalt[1];
  pWal->aZelLog[2] = pWal->szPage;
  pWal->aZelLog[3] = (u32)bEncrypted;
  pWal->aZelLog[4] = pWal->hdr.mxFrame;
  return SQLITE_OK;
}
