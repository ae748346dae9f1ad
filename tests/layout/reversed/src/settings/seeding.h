#pragma once
#include <string>

#include "entry/passes.h"
