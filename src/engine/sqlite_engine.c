/*
** The project's SQLite engine.
**
** The distribution's amalgamation (with the project's small patches applied,
** see engine-patches/) is compiled in this one unit so that the engine glue
** that follows it may reach the engine's internal pager and B-tree calls. No
** other unit of the project touches the engine's internals. Every function
** crossing the boundary is declared in engine/EngineGlue.h, included first so
** that the patches' call sites are checked against it.
*/
#define ZEL_ENGINE_UNIT 1
#include "engine/EngineGlue.h"
#include "sqlite3.c"

static const char zBackupPageSizeMessage[] =
    "cannot back up into an encrypted database of another page size";

int zelEngineInit(void){
  return zelCodecVfsRegister();
}

/* ---- the files of a database ---------------------------------------------- */

/*
** Every main database file, journal and log the engine opens passes here. The
** database file is made known to its codec through every VFS stacked above
** it; a journal is told the database file it belongs to, which its name,
** the engine's own, leads to. (A VFS above may open its files under names of
** its own; only the engine's names are looked at, here, above every VFS.) The
** log finds its codec from the database file when it opens (sqlite3WalOpen).
*/
void zelEngineFileOpened(const char *zName, sqlite3_file *pFile, int flags){
  if( pFile->pMethods==0 ) return;
  if( flags & SQLITE_OPEN_MAIN_DB ){
    zelCodecDatabaseOpened(pFile);
  }else if( (flags & SQLITE_OPEN_MAIN_JOURNAL) && zName ){
    sqlite3OsFileControlHint(pFile, ZEL_FCNTL_JOURNAL_OF, sqlite3_database_file_object(zName));
  }
}

int zelEngineIsSuperJournalName(const char *zName){
  const char *zMark = 0;
  const char *z;
  int n = 0;
  if( zName==0 ) return 0;
  for(z=zName; *z; z++){
    if( z[0]=='-' && z[1]=='m' && z[2]=='j' ) zMark = z;
  }
  if( zMark==0 || zMark==zName ) return 0;
  for(z=zMark+3; *z; z++, n++){
    if( !((*z>='0' && *z<='9') || (*z>='A' && *z<='F')) ) return 0;
  }
  return n==8 || n==9;
}

static Btree *zelBtree(sqlite3 *db, int iDb){
  if( db==0 || iDb<0 || iDb>=db->nDb ) return 0;
  return db->aDb[iDb].pBt;
}

sqlite3_file *zelEngineDatabaseFile(sqlite3 *db, int iDb, void **ppBtree){
  Btree *p = zelBtree(db, iDb);
  *ppBtree = p;
  return p ? sqlite3PagerFile(sqlite3BtreePager(p)) : 0;
}

int zelEngineDatabaseIndex(sqlite3 *db, const char *zName){
  return zName==0 ? 0 : sqlite3FindDbName(db, zName);
}

void zelEngineSetError(sqlite3 *db, int rc, const char *zMessage){
  sqlite3ErrorWithMsg(db, rc, "%s", zMessage);
}

void zelEngineEnter(sqlite3 *db, int iDb){
  Btree *p = zelBtree(db, iDb);
  if( p ) sqlite3BtreeEnter(p);
}

void zelEngineLeave(sqlite3 *db, int iDb){
  Btree *p = zelBtree(db, iDb);
  if( p ) sqlite3BtreeLeave(p);
}

void zelEngineFacts(sqlite3 *db, int iDb, ZelEngineFacts *pFacts){
  Btree *p = zelBtree(db, iDb);
  BtShared *pBt;
  Pager *pPager;
  memset(pFacts, 0, sizeof(*pFacts));
  if( p==0 ) return;
  pBt = p->pBt;
  pPager = pBt->pPager;
  /* The connection's open transaction takes in the main database from its
  ** start, an attached database once it has read it: a file attached inside
  ** a transaction or savepoint, nothing of it read yet, may still take its
  ** key (its B-tree then has no transaction of its own). */
  pFacts->InTransaction = pBt->inTransaction!=TRANS_NONE || (iDb==0 && !db->autoCommit);
  pFacts->StatementsRunning = db->nVdbeActive>0;
  pFacts->SharedWithOthers = sqlite3BtreeSharable(p) && pBt->nRef>1;
  /* A schema read from a file with pages: page 1 was accepted under the key
  ** in force, and pages read under it may still be cached. */
  pFacts->ReadUnderKey = DbHasProperty(db, iDb, DB_SchemaLoaded) && pBt->nPage>0;
  pFacts->JournalMode = pagerUseWal(pPager) ? ZEL_JOURNAL_WAL
                                            : sqlite3PagerGetJournalMode(pPager);
}

int zelEngineIsReadOnly(sqlite3 *db, int iDb){
  Btree *p = zelBtree(db, iDb);
  return (db->flags & SQLITE_QueryOnly)!=0 || (p!=0 && sqlite3BtreeIsReadonly(p));
}

/*
** When a database is opened the engine takes its page size from the first
** 100 bytes of the file, read before any key can be given; for an encrypted
** file those are ciphertext. The engine corrects itself when it first reads
** page 1, but until then PRAGMA page_size and the like would answer from the
** noise. So once a key is given, the cache of pages read under another key is
** dropped, and the header is read again through the codec and, when it is a
** valid header, its page size and reserve are adopted just as
** sqlite3BtreeOpen() adopts them from a plain header.
*/
void zelEngineKeyChanged(sqlite3 *db, int iDb){
  Btree *p = zelBtree(db, iDb);
  BtShared *pBt;
  sqlite3_file *pFile;
  u8 aHdr[100];
  u32 pageSize;
  int nReserve;
  int rc;

  if( p==0 ) return;
  pBt = p->pBt;
  if( pBt->pPage1!=0 || pBt->inTransaction!=TRANS_NONE ) return;
  sqlite3PagerClearCache(pBt->pPager);
  pFile = sqlite3PagerFile(pBt->pPager);
  /* Only a head start: a header that cannot be read now (even for want of
  ** memory) is read again with page 1, which reports the failure. */
  sqlite3BeginBenignMalloc();
  rc = pFile->pMethods!=0 ? sqlite3OsRead(pFile, aHdr, sizeof(aHdr), 0) : SQLITE_ERROR;
  sqlite3EndBenignMalloc();
  if( rc==SQLITE_OK && memcmp(aHdr, zMagicHeader, sizeof(zMagicHeader))==0 ){
    pageSize = (aHdr[16]<<8) | (aHdr[17]<<16);
    nReserve = aHdr[20];
    if( pageSize>=512 && pageSize<=SQLITE_MAX_PAGE_SIZE && ((pageSize-1)&pageSize)==0
     && (pageSize!=pBt->pageSize || (u32)nReserve!=pBt->pageSize-pBt->usableSize)
    ){
      u32 newSize = pageSize;
      freeTempSpace(pBt);
      if( sqlite3PagerSetPagesize(pBt->pPager, &newSize, nReserve)==SQLITE_OK
       && newSize==pageSize
      ){
        pBt->pageSize = pageSize;
        pBt->usableSize = pageSize - (u32)nReserve;
        pBt->btsFlags |= BTS_PAGESIZE_FIXED;
      }
    }
  }
}

/* ---- re-keying ------------------------------------------------------------ */

unsigned int zelEngineLockPage(int pageSize){
  return pageSize>0 ? (Pgno)(PENDING_BYTE/pageSize) + 1 : 0;
}

/*
** The page loop of sqlite3_rekey(), run on the engine's own B-tree and pager:
** every page is read (decrypted with the codec's read key), journalled (its
** image under the read key) and written back at the commit (under the write
** key). The lock page, which the pager never stores, is skipped. The journal
** mode and page size are looked at only once the transaction has begun: the
** header that tells them may not have been read before. With toWal, page 1
** is written with the file format numbers of WAL mode (bytes 18 and 19 set to
** 2, as sqlite3BtreeSetVersion() writes them), so the commit that puts the new
** key in force also puts the database back into WAL mode.
*/
int zelEngineRewritePages(
  sqlite3 *db, int iDb, int toWal,
  int (*xBegin)(void*, const ZelEngineFacts*, int),
  void (*xAbandon)(void*), void (*xCommit)(void*), void *pArg
){
  Btree *p = zelBtree(db, iDb);
  Pager *pPager;
  ZelEngineFacts facts;
  int rc;
  int started = 0;
  int refused = 0;
  i64 journalLimit;
  Pgno nPage, iPg, lockPage;

  if( p==0 ){
    sqlite3ErrorWithMsg(db, SQLITE_ERROR, "no such database");
    return SQLITE_ERROR;
  }
  sqlite3BtreeEnter(p);
  pPager = sqlite3BtreePager(p);
  zelEngineFacts(db, iDb, &facts);
  rc = xBegin(pArg, &facts, 0);
  if( rc!=SQLITE_OK ){
    sqlite3BtreeLeave(p);
    return rc;
  }
  rc = sqlite3BtreeBeginTrans(p, 1, 0);
  if( rc==SQLITE_OK ){
    facts.JournalMode = pagerUseWal(pPager) ? ZEL_JOURNAL_WAL
                                            : sqlite3PagerGetJournalMode(pPager);
    rc = xBegin(pArg, &facts, 1);
    started = rc==SQLITE_OK;
    refused = !started;
  }
  /* While its pages are rewritten the connection counts as running a
  ** writing statement: the rewrite runs while PRAGMA rekey is prepared, when
  ** no statement of the connection is active, and a statement that a
  ** callback (a VFS's, a busy handler's) ran on the same connection would
  ** otherwise end the rewrite's transaction at its halt, closing the journal
  ** under the pages still to be written. */
  if( started ){
    db->nVdbeActive++;
    db->nVdbeRead++;
    db->nVdbeWrite++;
  }
  if( rc==SQLITE_OK ){
    nPage = btreePagecount(p->pBt);
    lockPage = PENDING_BYTE_PAGE(p->pBt);
    for(iPg=1; rc==SQLITE_OK && iPg<=nPage; iPg++){
      DbPage *pPage = 0;
      if( iPg==lockPage ) continue;
      rc = sqlite3PagerGet(pPager, iPg, &pPage, 0);
      if( rc==SQLITE_OK ){
        rc = sqlite3PagerWrite(pPage);
        if( rc==SQLITE_OK && iPg==1 && toWal ){
          u8 *aData = (u8*)sqlite3PagerGetData(pPage);
          aData[18] = 2;
          aData[19] = 2;
        }
        sqlite3PagerUnref(pPage);
      }
    }
  }
  if( rc==SQLITE_OK ){
    /* A journal kept after the commit (PERSIST, exclusive locking) would hold
    ** every page under the old key, or plain: the engine truncates it. */
    journalLimit = sqlite3PagerJournalSizeLimit(pPager, -2);
    sqlite3PagerJournalSizeLimit(pPager, 0);
    rc = sqlite3BtreeCommit(p);
    sqlite3PagerJournalSizeLimit(pPager, journalLimit);
  }
  if( started ){
    db->nVdbeActive--;
    db->nVdbeRead--;
    db->nVdbeWrite--;
  }
  if( rc!=SQLITE_OK ){
    if( started ) xAbandon(pArg);
    sqlite3BtreeRollback(p, SQLITE_OK, 0);
  }else{
    xCommit(pArg);
    /* Read once, so that the connection takes up WAL now (when that read
    ** cannot be had, its next read does). */
    if( toWal && sqlite3BtreeBeginTrans(p, 0, 0)==SQLITE_OK ) sqlite3BtreeCommit(p);
  }
  sqlite3BtreeLeave(p);
  if( !refused ) sqlite3Error(db, rc);
  return rc;
}

/* ---- ATTACH ... KEY, VACUUM, backup, pragmas ------------------------------ */

/* True when database iDb is kept in memory by the memdb VFS. */
static int zelEngineInMemory(sqlite3 *db, int iDb){
#ifndef SQLITE_OMIT_DESERIALIZE
  void *pBtree = 0;
  sqlite3_file *pFile = zelEngineDatabaseFile(db, iDb, &pBtree);
  return pFile!=0 && pFile->pMethods==&memdb_io_methods;
#else
  return 0;
#endif
}

/*
** The KEY value of an ATTACH, for the new database iDb: text (as UTF-8, what
** PRAGMA key takes, whatever the database's encoding) or a blob is the key
** (an empty one attaches the file plain), NULL (no KEY clause) stands for the
** main database's key as GetCodecKey() hands it out, a number is refused. The
** temporary database of a VACUUM takes the key the VACUUM gives it.
*/
int zelEngineAttachKey(sqlite3 *db, int iDb, sqlite3_value *pKey, char **pzErr){
  const void *zKey = 0;
  void *zMainKey = 0;
  int nKey = 0;
  int rc;
  if( db->mDbFlags & DBFLAG_Vacuum ) return SQLITE_OK;
  /* A database of the memdb VFS lives in the engine's memory and never
  ** reaches a file: without a KEY clause it stays plain under an encrypted
  ** main database too. (With a key it is refused: it cannot be encrypted.) */
  if( sqlite3_value_type(pKey)==SQLITE_NULL && zelEngineInMemory(db, iDb) ) return SQLITE_OK;
  switch( sqlite3_value_type(pKey) ){
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      *pzErr = sqlite3MPrintf(db, "Invalid key value");
      return SQLITE_ERROR;
    case SQLITE_NULL:
      GetCodecKey(db, 0, &zMainKey, &nKey);
      zKey = zMainKey;
      break;
    case SQLITE_TEXT:
      zKey = sqlite3_value_text(pKey);
      nKey = sqlite3_value_bytes(pKey);
      break;
    default:
      zKey = sqlite3_value_blob(pKey);
      nKey = sqlite3_value_bytes(pKey);
  }
  rc = AttachCodec(db, iDb, zKey, nKey);
  if( rc==SQLITE_NOMEM ){
    sqlite3OomFault(db);
  }else if( rc!=SQLITE_OK ){
    *pzErr = sqlite3MPrintf(db, "%s", sqlite3_errmsg(db));
  }
  return rc;
}

/*
** VACUUM INTO an encrypted database's copy through a VFS that cannot encrypt
** is refused before the output file is opened, so that nothing is left.
** (After it is opened, zelEngineVacuumIntoKey refuses any file that still
** turns out unable to take the key.)
*/
int zelEngineVacuumIntoCheck(sqlite3 *db, int iDb, const char *zOut, char **pzErrMsg){
  void *pBtree = 0;
  unsigned int flags = db->openFlags | SQLITE_OPEN_CREATE | SQLITE_OPEN_READWRITE;
  sqlite3_vfs *pVfs = 0;
  char *zPath = 0;
  char *zErr = 0;
  if( !zelFileIsEncrypted(zelEngineDatabaseFile(db, iDb, &pBtree)) ) return SQLITE_OK;
  if( sqlite3ParseUri(db->pVfs->zName, zOut, &flags, &pVfs, &zPath, &zErr)!=SQLITE_OK ){
    sqlite3_free(zErr);
    return SQLITE_OK;  /* the ATTACH reports it */
  }
  sqlite3_free_filename(zPath);
  /* The VFS of the encrypted database itself (a codec VFS, or one stacked
  ** above a codec VFS) encrypts the copy just as well. */
  if( pBtree && pVfs==sqlite3BtreePager((Btree*)pBtree)->pVfs ) return SQLITE_OK;
  if( zelCodecVfsCanEncrypt(pVfs) ) return SQLITE_OK;
  sqlite3SetString(pzErrMsg, db, zelCannotEncryptMessage);
  return SQLITE_ERROR;
}

/*
** VACUUM INTO: the output file, attached as database iOut, is written under
** the codec of database iDb, the one copied (or plain when that one is).
*/
int zelEngineVacuumIntoKey(sqlite3 *db, int iDb, int iOut, char **pzErrMsg){
  int rc = zelCodecShare(db, iDb, iOut);
  if( rc==SQLITE_ERROR ){
    sqlite3SetString(pzErrMsg, db, zelCannotEncryptMessage);
  }else if( rc==SQLITE_NOMEM ){
    sqlite3OomFault(db);
  }
  return rc;
}

/*
** VACUUM of an encrypted database keeps its page size: a page size requested
** for it is not used (the rebuilt pages go back through the database's codec,
** which stores them where the page size they were encrypted for puts them).
** A plain database takes the requested size, as with the stock engine; the
** request stays for the next VACUUM either way.
*/
int zelEngineVacuumPageSize(sqlite3 *db, int iDb){
  void *pBtree = 0;
  if( zelFileIsEncrypted(zelEngineDatabaseFile(db, iDb, &pBtree)) ) return 0;
  return db->nextPagesize;
}

/*
** The pages offered ahead, the page being written first. A list being
** written (a commit) goes on through pDirty. A page spilled alone is the
** cache's oldest unreferenced dirty page; the cache spills the next ones
** from there towards the newest, so they are taken that way, a few steps at
** most. Page 1 is left out (its change counter is set just before it is
** written), as are pages the pager will not write. A page that changes
** before it is written simply does not match what was encrypted. Answers
** how many pages aData and aPgno hold.
*/
#define ZEL_SPILL_STEPS 16
static int zelEngineWrittenNext(Pager *pPager, PgHdr *pPg,
                                const void **aData, unsigned int *aPgno){
  const int bList = pPg->pDirty!=0;
  int nStep = 0;
  int n = 1;
  PgHdr *p;
  aData[0] = pPg->pData;
  aPgno[0] = pPg->pgno;
  for(p = bList ? pPg->pDirty : pPg->pDirtyPrev;
      p && n<ZEL_PAGES_AHEAD && nStep<ZEL_SPILL_STEPS;
      p = bList ? p->pDirty : p->pDirtyPrev, nStep++){
    if( p->pgno==1 || p->pgno>pPager->dbSize || (p->flags&PGHDR_DONT_WRITE)!=0 ) continue;
    if( !bList && p->nRef>0 ) continue;
    aData[n] = p->pData;
    aPgno[n] = p->pgno;
    n++;
  }
  return n;
}

void zelEngineWriteAhead(Pager *pPager, PgHdr *pPg){
  const void *aData[ZEL_PAGES_AHEAD];
  unsigned int aPgno[ZEL_PAGES_AHEAD];
  int n;
  if( !zelFileIsEncrypted(pPager->fd) ) return;
  n = zelEngineWrittenNext(pPager, pPg, aData, aPgno);
  if( n>1 ) zelCodecEncryptAhead(pPager->fd, pPager->pageSize, aData, aPgno, n);
}

/* ---- the write-ahead log -------------------------------------------------- */

const void *zelEngineFrameImage(Wal *pWal, unsigned int pgno, const void *pData){
  if( pWal->pZelDb==0 ) return pData;
  return zelCodecFrameImage(pWal->pZelDb, pgno, pData, (int)pWal->szPage);
}

/*
** Frames past the last commit in the log's index were written by this
** connection's open write transaction (no other can write meanwhile): they
** stand under the key the transaction writes with, which differs from the
** committed pages' key only while the key changes. A log of another page
** size than the database (a damaged or crafted one) gave only the bytes its
** frames hold, and only those are decrypted.
*/
int zelEngineFrameRead(Wal *pWal, unsigned int iFrame, unsigned int pgno, void *pData, int nOut){
  int bOwn;
  int nRead = nOut;
  if( pWal->pZelDb==0 ) return SQLITE_OK;
  if( (u32)nRead>pWal->szPage ) nRead = (int)pWal->szPage;
  bOwn = pWal->writeLock && iFrame>walIndexHdr(pWal)->mxFrame;
  return zelCodecFrameRead(pWal->pZelDb, pgno, pData, nRead, bOwn);
}

/*
** A checkpoint copies the frame's image into the database file unchanged.
** When the engine's database file is the codec's own (no VFS above it), the
** image goes to the file below the codec as it is; through a VFS above, which
** must see every write (it may hold writes back, as a crash-simulating disk
** does), the image is decrypted and written through it, and the codec stores
** exactly that image again.
*/
int zelEngineFrameToDatabase(Wal *pWal, unsigned int pgno, void *pData, long long iOffset){
  const int szPage = (int)pWal->szPage;
  int rc;
  if( pWal->pZelDb!=0 ){
    if( pWal->pZelDb==pWal->pDbFd ){
      rc = zelCodecWriteStored(pWal->pZelDb, pData, szPage, iOffset);
      if( rc!=SQLITE_NOTFOUND ) return rc;
    }
    rc = zelCodecFrameToDatabase(pWal->pZelDb, pgno, pData, szPage);
    if( rc!=SQLITE_OK ) return rc;
  }
  return sqlite3OsWrite(pWal->pDbFd, pData, szPage, iOffset);
}

/*
** The frames written next, as zelEngineWriteAhead finds the pages written
** next: a list (a commit) through pDirty, a page spilled alone (in WAL mode
** spills are frames too) with the pages the cache spills after it.
*/
void zelEngineFramesAhead(Wal *pWal, PgHdr *pPg){
  const void *aData[ZEL_PAGES_AHEAD];
  unsigned int aPgno[ZEL_PAGES_AHEAD];
  int n;
  if( pWal->pZelDb==0 || !zelFileIsEncrypted(pWal->pZelDb) ) return;
  n = zelEngineWrittenNext(pPg->pPager, pPg, aData, aPgno);
  if( n>1 ) zelCodecFramesAhead(pWal->pZelDb, (int)pWal->szPage, aData, aPgno, n);
}

/*
** The backup API writes the source's pages into the destination's pages of
** its own size and leaves a file that claims the source's page size: the
** codec encrypted each piece as part of a page it is not, so no key could
** read the result. Refused for an encrypted destination, before any page is
** copied (the destination's transaction is rolled back by the backup), with
** the engine's code for a destination in WAL mode of another page size.
*/
static int zelEngineBackupRefuses(Btree *pDest, int pgszSrc, int pgszDest){
  return pgszSrc!=pgszDest && zelFileIsEncrypted(sqlite3PagerFile(sqlite3BtreePager(pDest)));
}

int zelEngineBackupCheck(sqlite3 *pDestDb, Btree *pDest, int pgszSrc, int pgszDest){
  if( !zelEngineBackupRefuses(pDest, pgszSrc, pgszDest) ) return SQLITE_OK;
  if( pDestDb ) sqlite3ErrorWithMsg(pDestDb, SQLITE_READONLY, "%s", zBackupPageSizeMessage);
  return SQLITE_READONLY;
}

/*
** sqlite3_backup_finish() sets the destination's error code again, which
** drops the message: a copy refused above keeps it. The page sizes are
** still those the refusal saw: the destination took no page. (A source given
** another page size by a VACUUM between the two calls loses the message, not
** the refusal.)
*/
void zelEngineBackupFinished(struct sqlite3_backup *p, int rc){
  if( rc!=SQLITE_READONLY || p->pDestDb==0 ) return;
  if( zelEngineBackupRefuses(p->pDest, sqlite3BtreeGetPageSize(p->pSrc),
                             sqlite3BtreeGetPageSize(p->pDest)) ){
    sqlite3ErrorWithMsg(p->pDestDb, rc, "%s", zBackupPageSizeMessage);
  }
}

/*
** The key pragmas act while they are prepared, before the pragma reaches any
** file; codec_version answers one row (KeyPragmas.cpp answers them).
*/
int zelEngineKeyPragma(Parse *pParse, int iDb, const char *zName, char *zValue){
  char *zMessage = 0;
  int rc = zelCodecKeyPragma(pParse->db, iDb, pParse->explain!=0, zName, zValue, &zMessage);
  if( rc==SQLITE_NOTFOUND ) return 0;
  if( rc!=SQLITE_OK ){
    sqlite3ErrorMsg(pParse, "%s", zMessage ? zMessage : sqlite3ErrStr(rc));
    pParse->rc = rc;
  }else if( zMessage ){
    Vdbe *v = sqlite3GetVdbe(pParse);
    sqlite3VdbeSetNumCols(v, 1);
    sqlite3VdbeSetColName(v, 0, COLNAME_NAME, zName, SQLITE_TRANSIENT);
    returnSingleText(v, zMessage);
  }
  sqlite3_free(zMessage);
  return 1;
}

#include "engine/sqlite_engine_log.c"
#include "engine/sqlite_engine_memfile.c"
