// Capabilities of the model a pipeline runs for.
#pragma once

#include "sdk/pipeline/Pipeline.h"
#include "sdk/usb/DeviceModel.h"

inline bool IsMonoModel(const PipelineCore& pl) { return pl.model && (pl.model->flag & FLAG_MONO); }
inline bool HasIsp(const PipelineCore& pl) { return pl.model && (pl.model->flag & FLAG_ISP); }
