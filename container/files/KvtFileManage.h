// The file layer of the table engine in one include: files, plain file systems and the
// process-wide registry that hands them out.
#pragma once

#include "container/files/AbstractFile.h"
#include "container/files/DiskFile.h"
#include "container/files/KSFSFile.h"
#include "container/files/MemoryFile.h"
#include "container/files/PFSManager.h"
#include "container/files/PlainFileSystem.h"
