echo item %1>>LIST.LST
