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
