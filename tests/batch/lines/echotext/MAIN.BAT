@echo off
echo one  two	three "q>x" 'single'>OUT.TXT
echo.>>OUT.TXT
echo.dot>>OUT.TXT
echo/slash>>OUT.TXT
echo  two leading>>OUT.TXT
ECHO Upper Case>>OUT.TXT
eChO mixed>>OUT.TXT
echo ON the line>>OUT.TXT
echo "quoted > still text">>OUT.TXT
echo a>>OUT.TXT b
echo>NUL
echo hidden>nul
