@echo off
call PARAMS2.BAT first second third
