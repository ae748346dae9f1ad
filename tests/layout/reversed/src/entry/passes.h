#pragma once
#include "settings/seeding.h"
