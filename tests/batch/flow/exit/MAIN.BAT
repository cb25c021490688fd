@echo off
echo main>MAIN.TXT
call SUB.BAT
echo after>AFTER.TXT
