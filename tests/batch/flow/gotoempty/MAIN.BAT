@echo off
echo start>>OUT.TXT
call SUB.BAT
echo back>>OUT.TXT
goto %1
echo after>>OUT.TXT
