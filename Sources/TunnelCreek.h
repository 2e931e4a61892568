// The flash utility core, as the programs and the tests see it: run
// sequence, options, block map, engine, write primitives and the actions
// with the file formats they own. Each part has its own header beside its
// source; the parts include one another's headers, never this one.
#ifndef PELLWICK_TUNNELCREEK_H
#define PELLWICK_TUNNELCREEK_H

#include "FileFormats.h"
#include "Spi.h"

#include "Messages.h"
#include "RunState.h"
#include "RunSequence.h"
#include "Options.h"
#include "BlockMap.h"
#include "Engine.h"
#include "FlashWrite.h"
#include "BiosImage.h"
#include "CmosSetup.h"
#include "AreaActions.h"
#include "CustomData.h"
#include "UserString.h"
#include "WrittenAreas.h"

#endif
