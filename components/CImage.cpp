#include "components/CImage.h"
