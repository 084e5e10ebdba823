/*
** The project's SQLite engine.
**
** The distribution's amalgamation (with the project's small patches applied,
** see engine-patches/) is compiled in this one unit so that the engine glue
** that follows it may reach the engine's internal pager and B-tree calls. No
** other unit of the project touches the engine's internals.
**
** At initialisation the codec's VFS shim becomes the default VFS, so every
** database opened afterwards can be given a key (codec/EngineKeys.h).
*/
#define SQLITE_EXTRA_INIT zelEngineInit
#include "sqlite3.c"

#include "codec/EngineGlue.h"
#include "codec/EngineKeys.h"

int zelEngineInit(const char *zUnused){
  (void)zUnused;
  return zelCodecVfsRegister();
}

sqlite3_file *zelEngineDatabaseFile(sqlite3 *db, int iDb, void **ppBtree){
  Btree *p;
  *ppBtree = 0;
  if( db==0 || iDb<0 || iDb>=db->nDb ) return 0;
  p = db->aDb[iDb].pBt;
  if( p==0 ) return 0;
  *ppBtree = p;
  return sqlite3PagerFile(sqlite3BtreePager(p));
}

void zelEngineSetError(sqlite3 *db, int rc, const char *zMessage){
  sqlite3ErrorWithMsg(db, rc, "%s", zMessage);
}

/*
** When a database is opened the engine takes its page size from the first
** 100 bytes of the file, read before any key can be given; for an encrypted
** file those are ciphertext. The engine corrects itself when it first reads
** page 1, but until then PRAGMA page_size and the like would answer from the
** noise. So once a codec is attached, the header is read again through it
** and, when it is a valid header, its page size and reserve are adopted just
** as sqlite3BtreeOpen() adopts them from a plain header.
*/
void zelEngineAdoptPageSize(sqlite3 *db, int iDb){
  Btree *p;
  BtShared *pBt;
  sqlite3_file *pFile;
  u8 aHdr[100];
  u32 pageSize;
  int nReserve;

  if( db==0 || iDb<0 || iDb>=db->nDb || (p = db->aDb[iDb].pBt)==0 ) return;
  sqlite3BtreeEnter(p);
  pBt = p->pBt;
  pFile = sqlite3PagerFile(pBt->pPager);
  if( pBt->pPage1==0 && pBt->inTransaction==TRANS_NONE && pFile->pMethods!=0
   && sqlite3OsRead(pFile, aHdr, sizeof(aHdr), 0)==SQLITE_OK
   && memcmp(aHdr, zMagicHeader, sizeof(zMagicHeader))==0
  ){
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
  sqlite3BtreeLeave(p);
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
** header that tells them may not have been read before.
**
** xStart(pArg) sets the codec's new keys once the transaction has begun (the
** pages read so far were read under the read key, which it leaves alone). On
** a failure after it, xRestore(pArg) runs before the rollback, so that the
** pages the rollback writes back go to the file under the key they stood
** under.
*/
int zelEngineRewritePages(
  sqlite3 *db, int iDb, int (*xStart)(void*), void (*xRestore)(void*), void *pArg
){
  Btree *p;
  Pager *pPager;
  const char *zErr = 0;
  int rc = SQLITE_OK;
  int started = 0;
  int eMode;
  Pgno nPage, iPg, lockPage;

  if( iDb<0 || iDb>=db->nDb || (p = db->aDb[iDb].pBt)==0 ){
    zErr = "no such database";
  }else if( !db->autoCommit ){
    zErr = "cannot change the key from within a transaction";
  }else if( db->nVdbeActive>0 ){
    zErr = "cannot change the key - SQL statements in progress";
  }
  if( zErr ){
    sqlite3ErrorWithMsg(db, SQLITE_ERROR, "%s", zErr);
    return SQLITE_ERROR;
  }

  sqlite3BtreeEnter(p);
  pPager = sqlite3BtreePager(p);
  rc = sqlite3BtreeBeginTrans(p, 1, 0);
  if( rc==SQLITE_OK ){
    eMode = sqlite3PagerGetJournalMode(pPager);
    if( eMode==PAGER_JOURNALMODE_WAL ){
      rc = SQLITE_ERROR;
      zErr = "cannot change the key of a database in WAL mode";
    }else if( eMode==PAGER_JOURNALMODE_OFF ){
      rc = SQLITE_ERROR;
      zErr = "cannot change the key while journal_mode is OFF";
    }
  }
  if( rc==SQLITE_OK ){
    rc = xStart(pArg);
    started = rc==SQLITE_OK;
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
        sqlite3PagerUnref(pPage);
      }
    }
  }
  if( rc==SQLITE_OK ) rc = sqlite3BtreeCommit(p);
  if( rc!=SQLITE_OK ){
    if( started ) xRestore(pArg);
    sqlite3BtreeRollback(p, SQLITE_OK, 0);
  }
  sqlite3BtreeLeave(p);

  if( zErr ){
    sqlite3ErrorWithMsg(db, rc, "%s", zErr);
  }else{
    sqlite3Error(db, rc);
  }
  return rc;
}

/* ---- ATTACH ... KEY and VACUUM -------------------------------------------- */

/*
** The KEY value of an ATTACH, for the new database iDb: text or a blob is the
** key (an empty one attaches the file plain), NULL (no KEY clause) stands for
** the main database's key as GetCodecKey() hands it out, a number is refused.
** A key for a file that cannot carry a codec is refused too: the file would
** be written in clear.
*/
int zelEngineAttachKey(sqlite3 *db, int iDb, sqlite3_value *pKey, char **pzErr){
  void *zKey = 0;
  int nKey = 0;
  switch( sqlite3_value_type(pKey) ){
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      *pzErr = sqlite3MPrintf(db, "Invalid key value");
      return SQLITE_ERROR;
    case SQLITE_NULL:
      GetCodecKey(db, 0, &zKey, &nKey);
      break;
    default:
      zKey = (void*)sqlite3_value_blob(pKey);
      nKey = sqlite3_value_bytes(pKey);
      if( nKey>0 && !zelCodecCanEncrypt(db, iDb) ){
        *pzErr = sqlite3MPrintf(db, "%s", zelCannotEncryptMessage);
        return SQLITE_ERROR;
      }
  }
  return AttachCodec(db, iDb, zKey, nKey);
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
