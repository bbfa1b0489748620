/*
 * Defines the one shared record through which scene drawing hands texture-coordinate arrays to the
 * pass code.
 */
#include "engine/records.h"

MeshTexCoordSources meshTexCoordSources = {};
