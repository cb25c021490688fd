echo hello
@echo second
rem a remark
:label

echo off
echo third
echo on
echo %0
