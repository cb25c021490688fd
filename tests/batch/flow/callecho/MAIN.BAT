@echo off
echo>OUT.TXT
call ON.BAT
echo>>OUT.TXT
echo on
@call OFF.BAT
@echo>>OUT.TXT
